// The key text of one key press: one character (the key's character code), or
// two characters, code 0 and the key's extended code in the PC BIOS keyboard
// convention (F1 is 0,59; F10 is 0,68). A key without either has no key text.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/key_event.h"

namespace kaldo {

struct KeyText {
  std::uint8_t length = 0;  // 0 (no key text / no key), 1 or 2
  char chars[2] = {0, 0};

  bool empty() const { return length == 0; }
  std::string_view view() const { return {chars, length}; }

  static KeyText character(std::uint8_t code) { return KeyText{1, {static_cast<char>(code), 0}}; }
  static KeyText extended(std::uint8_t code) { return KeyText{2, {0, static_cast<char>(code)}}; }

  friend bool operator==(const KeyText& a, const KeyText& b) { return a.view() == b.view(); }
};

// The key text of a pressed (or repeated) key; empty for a key that has none
// (Alt+Enter, Ctrl+Up, a lone modifier, a release). F10 maps to 0,68 like any
// extended key: whether it is trapped is the keyboard side's decision.
KeyText keyTextOf(const KeyEvent& event);

}  // namespace kaldo
