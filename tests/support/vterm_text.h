// One row of a libvterm screen as text: how every test tool reads an emulated
// terminal back (UTF-8, the right half of a wide character skipped, trailing
// blanks dropped).
#pragma once

#include <vterm.h>

#include <string>

#include "support/utf8.h"

namespace kaldo {

// `row` counts from 0, as libvterm does.
inline std::string vtermRowText(VTermScreen* screen, int row, int columns) {
  std::string text;
  for (int column = 0; column < columns; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
    if (cell.chars[0] == 0xffffffffu) continue;  // the right half of a wide character
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) appendUtf8(text, cell.chars[i]);
  }
  const auto end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace kaldo
