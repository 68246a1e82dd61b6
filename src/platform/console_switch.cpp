#include "platform/console_switch.h"

namespace kaldo {

int consoleSwitchTarget(const KeyEvent& e) {
  if (e.action != KeyAction::Press) return 0;  // one switch per press, as the kernel does it
  if ((e.mods & (kCtrl | kAlt)) != (kCtrl | kAlt)) return 0;
  if (e.key < Key::F1 || e.key > Key::F12 || e.key == Key::F10) return 0;
  return static_cast<int>(e.key) - static_cast<int>(Key::F1) + 1;
}

}  // namespace kaldo
