// Keymaps for the scan code decoder.
//
// ConsoleKeymap: the Linux console's loaded keymap, read once at start with
// KDGKBENT for tables 0 to 15 and keycodes 0 to 127. Read it before the keyboard
// goes into raw mode: the kernel hands out a Unicode keymap's characters only
// while the console is in Unicode mode.
//
// UsKeymap: the kernel's default US keymap for the keys the decoder looks up
// (the character keys and the keypad); the fallback when the console's own
// keymap cannot be read, and the reference keymap of the tests.
#pragma once

#include <array>
#include <cstdint>

#include "platform/scancode_decoder.h"

namespace kaldo {

class ConsoleKeymap : public Keymap {
 public:
  // Reads the keymap of the console on fd. False when fd is not a console (a
  // pseudo-terminal, a pipe); the entries are then all holes.
  bool load(int fd);
  bool loaded() const { return loaded_; }

  std::uint16_t entry(int table, int keycode) const override;

 private:
  std::array<std::uint16_t, kTables * kKeycodes> entries_{};
  bool loaded_ = false;
};

class UsKeymap : public Keymap {
 public:
  std::uint16_t entry(int table, int keycode) const override;
};

}  // namespace kaldo
