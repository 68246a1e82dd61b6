#include "console/keyboard_side.h"

#include "console/key_text.h"

namespace kaldo {

bool KeyboardSide::isPause(const KeyEvent& e) {
  return (e.key == Key::Pause && !(e.mods & kCtrl)) || (e.key == Key::NumLock && (e.mods & kCtrl));
}

bool KeyboardSide::isBreak(const KeyEvent& e) {
  // Ctrl+Pause is how terminals that report Pause send Break; Ctrl+Scroll Lock is the PC's other form.
  return e.key == Key::Break || (e.key == Key::Pause && (e.mods & kCtrl)) ||
         (e.key == Key::ScrollLock && (e.mods & kCtrl));
}

bool KeyboardSide::isPrintSwitch(const KeyEvent& e) {
  return e.key == Key::PrintScreen && (e.mods & kCtrl);
}

bool KeyboardSide::keepsHold(const KeyEvent& e) {
  switch (e.key) {
    case Key::Shift: case Key::Ctrl: case Key::Alt: case Key::Insert:
    case Key::CapsLock: case Key::NumLock: case Key::ScrollLock:
      return true;
    default:
      return false;
  }
}

void KeyboardSide::handle(const KeyEvent& e) {
  const bool release = e.action == KeyAction::Release;

  if (holding()) {
    // While the run holds, a release counts as a press.
    if (isBreak(e)) {
      signals_.clear(PollSignals::kHold);
      return;
    }
    if (isF10(e) && trap_.taking()) {
      trap_.notePress();  // remembered, delivered once the hold has ended
      return;
    }
    if (keepsHold(e) || (isPause(e) && release)) return;  // the pause key's own release holds on
    signals_.clear(PollSignals::kHold);  // the key that releases the hold is dropped
    return;
  }

  if (release) return;
  if (isF10(e) && trap_.notePress()) return;
  if (isPause(e)) {
    if (e.action == KeyAction::Press) signals_.raise(PollSignals::kHold);
    return;
  }
  if (isBreak(e)) return;  // the system cannot be broken off from the keyboard
  if (isPrintSwitch(e) && e.action == KeyAction::Press) signals_.raise(PollSignals::kPrinterToggle);
  // A key without a key text would only be dropped by pollKey; it is not
  // queued, so lone modifier presses cannot fill the type-ahead.
  const KeyText text = keyTextOf(e);
  if (text.empty()) return;
  typeAhead_.push(text);  // full: the key is dropped
  signals_.wake();
}

}  // namespace kaldo
