// Key events as the decoders report them, written briefly in test tables, and
// printed readably in failures ("F10 +Shift press", "Char 'a' +Alt release").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "console/key_event.h"

namespace kaldo {

inline KeyEvent press(Key key, std::uint8_t mods = 0, KeyAction action = KeyAction::Press) {
  KeyEvent e;
  e.key = key;
  e.mods = mods;
  e.action = action;
  return e;
}
inline KeyEvent release(Key key, std::uint8_t mods = 0) { return press(key, mods, KeyAction::Release); }
inline KeyEvent repeat(Key key, std::uint8_t mods = 0) { return press(key, mods, KeyAction::Repeat); }
inline KeyEvent chr(std::uint32_t ch, std::uint8_t mods = 0, KeyAction action = KeyAction::Press) {
  KeyEvent e = press(Key::Char, mods, action);
  e.ch = ch;
  return e;
}
inline KeyEvent chrUp(std::uint32_t ch, std::uint8_t mods = 0) { return chr(ch, mods, KeyAction::Release); }

// A byte string from its values, for sequences with bytes above 0x7F or NUL.
inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

inline std::string keyName(Key key) {
  static const char* const kNames[] = {
      "Char", "Enter", "Esc", "Tab", "Backspace", "Up", "Down", "Left", "Right", "Home", "End", "PageUp",
      "PageDown", "Insert", "Delete", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11",
      "F12", "Pause", "Break", "PrintScreen", "Shift", "Ctrl", "Alt", "CapsLock", "NumLock", "ScrollLock",
      "KeypadEnter", "Other"};
  return kNames[static_cast<int>(key)];
}

inline std::string describe(const KeyEvent& e) {
  std::string s = keyName(e.key);
  if (e.key == Key::Char) {
    s += ' ';
    s += e.ch >= 0x20 && e.ch < 0x7F ? "'" + std::string(1, static_cast<char>(e.ch)) + "'" : "#" + std::to_string(e.ch);
  }
  if (e.mods & kShift) s += " +Shift";
  if (e.mods & kCtrl) s += " +Ctrl";
  if (e.mods & kAlt) s += " +Alt";
  s += e.action == KeyAction::Press ? " press" : e.action == KeyAction::Repeat ? " repeat" : " release";
  return s;
}

inline std::string describe(const std::vector<KeyEvent>& events) {
  std::string s;
  for (const KeyEvent& e : events) {
    if (!s.empty()) s += ", ";
    s += describe(e);
  }
  return s;
}

// Found by googletest through the argument's namespace.
inline void PrintTo(const KeyEvent& e, std::ostream* os) { *os << describe(e); }

}  // namespace kaldo
