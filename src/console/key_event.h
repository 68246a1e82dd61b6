// A key as the terminal reported it, before it becomes a key text.
// Produced by the platform's byte decoders (one per terminal dialect), consumed
// by the keyboard side, which turns it into a key text, an F10 press, a hold or
// the printer switch.
#pragma once

#include <cstdint>

namespace kaldo {

enum class Key : std::uint8_t {
  Char,  // a key with a character code; KeyEvent::ch holds it
  Enter, Esc, Tab, Backspace,
  Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Pause, Break, PrintScreen,
  // Lone modifier and lock keys: only terminals that report every key send them.
  Shift, Ctrl, Alt, CapsLock, NumLock, ScrollLock,
  KeypadEnter,
  Other,  // a key the decoder recognised as a key but that has no name here
};

// Modifier bits, as the xterm modifier parameter counts them (parameter - 1).
enum Mod : std::uint8_t { kShift = 1, kAlt = 2, kCtrl = 4 };

enum class KeyAction : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
  Key key = Key::Other;
  std::uint32_t ch = 0;   // Key::Char only: the character code (a byte, 0..255)
  std::uint8_t mods = 0;  // Mod bits
  KeyAction action = KeyAction::Press;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace kaldo
