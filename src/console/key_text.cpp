#include "console/key_text.h"

namespace kaldo {
namespace {

// Extended codes of Alt with a letter: the keyboard's letter rows, left to right.
struct LetterRow {
  const char* letters;
  std::uint8_t firstCode;
};
constexpr LetterRow kAltLetterRows[] = {
    {"qwertyuiop", 16},
    {"asdfghjkl", 30},
    {"zxcvbnm", 44},
};

constexpr std::uint8_t kAltDigitOne = 120;  // Alt+1 .. Alt+9 are 120..128, Alt+0 is 129
constexpr std::uint8_t kAltMinus = 130;
constexpr std::uint8_t kAltEquals = 131;
constexpr std::uint8_t kCtrlTwo = 3;

// Alt with a character key: only letters, digits, minus and equals have a code.
KeyText altCharText(std::uint32_t ch) {
  if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';  // Alt+Shift+letter is the same key
  for (const LetterRow& row : kAltLetterRows) {
    for (int i = 0; row.letters[i] != 0; ++i) {
      if (static_cast<std::uint32_t>(row.letters[i]) == ch) {
        return KeyText::extended(static_cast<std::uint8_t>(row.firstCode + i));
      }
    }
  }
  if (ch >= '1' && ch <= '9') return KeyText::extended(static_cast<std::uint8_t>(kAltDigitOne + (ch - '1')));
  if (ch == '0') return KeyText::extended(kAltDigitOne + 9);
  if (ch == '-') return KeyText::extended(kAltMinus);
  if (ch == '=') return KeyText::extended(kAltEquals);
  return {};
}

KeyText charText(std::uint32_t ch, bool alt) {
  if (ch > 0xFF) return {};
  if (alt) return altCharText(ch);
  if (ch == 0) return KeyText::extended(kCtrlTwo);  // Ctrl+2 (Ctrl+@) has code 0, so it is an extended key
  return KeyText::character(static_cast<std::uint8_t>(ch));
}

// F1..F10 in blocks of ten per modifier, F11 and F12 in pairs per modifier; the
// strongest modifier decides, Alt over Ctrl over Shift, as the BIOS reads them.
KeyText functionKeyText(int index, std::uint8_t mods) {
  if (index < 10) {
    const int base = (mods & kAlt) ? 104 : (mods & kCtrl) ? 94 : (mods & kShift) ? 84 : 59;
    return KeyText::extended(static_cast<std::uint8_t>(base + index));
  }
  const int base = (mods & kAlt) ? 139 : (mods & kCtrl) ? 137 : (mods & kShift) ? 135 : 133;
  return KeyText::extended(static_cast<std::uint8_t>(base + index - 10));
}

// The grey cursor block: Shift leaves the code unchanged, Ctrl has its own code
// for six of the keys (0 = none), Alt has none.
struct CursorCodes {
  Key key;
  std::uint8_t plain;
  std::uint8_t ctrl;
};
constexpr CursorCodes kCursorCodes[] = {
    {Key::Home, 71, 119},    {Key::Up, 72, 0},       {Key::PageUp, 73, 132},  {Key::Left, 75, 115},
    {Key::Right, 77, 116},   {Key::End, 79, 117},    {Key::Down, 80, 0},      {Key::PageDown, 81, 118},
    {Key::Insert, 82, 0},    {Key::Delete, 83, 0},
};

KeyText cursorText(Key key, std::uint8_t mods) {
  if (mods & kAlt) return {};
  for (const CursorCodes& c : kCursorCodes) {
    if (c.key != key) continue;
    if (mods & kCtrl) return c.ctrl != 0 ? KeyText::extended(c.ctrl) : KeyText{};
    return KeyText::extended(c.plain);
  }
  return {};
}

}  // namespace

KeyText keyTextOf(const KeyEvent& event) {
  if (event.action == KeyAction::Release) return {};
  const std::uint8_t mods = event.mods;
  const bool alt = (mods & kAlt) != 0;
  const bool ctrl = (mods & kCtrl) != 0;
  switch (event.key) {
    case Key::Char:
      return charText(event.ch, alt);
    case Key::Enter:
    case Key::KeypadEnter:
      // Ctrl+Enter is a line feed on the PC; Alt+Enter has no character code.
      if (alt) return {};
      return KeyText::character(ctrl ? 10 : 13);
    case Key::Esc:
      return alt ? KeyText{} : KeyText::character(27);
    case Key::Tab:
      if (alt || ctrl) return {};
      return (mods & kShift) ? KeyText::extended(15) : KeyText::character(9);
    case Key::Backspace:
      // Ctrl+Backspace is DEL on the PC; Alt+Backspace has no character code.
      if (alt) return {};
      return KeyText::character(ctrl ? 127 : 8);
    case Key::F1: case Key::F2: case Key::F3: case Key::F4: case Key::F5: case Key::F6:
    case Key::F7: case Key::F8: case Key::F9: case Key::F10: case Key::F11: case Key::F12:
      return functionKeyText(static_cast<int>(event.key) - static_cast<int>(Key::F1), mods);
    case Key::Home: case Key::End: case Key::PageUp: case Key::PageDown: case Key::Insert:
    case Key::Delete: case Key::Up: case Key::Down: case Key::Left: case Key::Right:
      return cursorText(event.key, mods);
    case Key::PrintScreen:
      // Print Screen alone is the print interrupt and Alt+Print Screen is SysRq: neither is a key.
      return (ctrl && !alt) ? KeyText::extended(114) : KeyText{};
    default:
      return {};
  }
}

}  // namespace kaldo
