// Turns the screen model into the bytes that make a terminal show it: only the
// cells that changed since the last paint, each run placed with CUP, then the
// visible cursor where the model's cursor is (column 81 shows in column 80).
// Never writes row 25 or beyond column 80, nor beyond the terminal's own size.
// Pure: it only appends bytes, so it is tested by playing them into libvterm.
#pragma once

#include <array>
#include <string>

#include "console/text_console.h"

namespace kaldo {

class ScreenPainter {
 public:
  // The bytes that set the normal attribute, light grey on black.
  static constexpr const char* kNormalAttribute = "\x1b[0;37;40m";

  // Appends the bytes for the model's changes on a terminal of rows x columns.
  // Appends nothing when neither the model nor the terminal changed.
  void paint(const TextConsole& model, int rows, int columns, std::string& out);
  // The terminal's content is unknown: the next paint writes every cell.
  void invalidate() { valid_ = false; }

 private:
  static constexpr int kPaintRows = TextConsole::kTextAreaRows;
  static constexpr int kPaintColumns = TextConsole::kColumns;

  std::array<std::array<char, kPaintColumns>, kPaintRows> shown_{};
  bool valid_ = false;
  unsigned paintedChange_ = 0;
  int cursorRow_ = 0;     // where the terminal's cursor stands after our last paint
  int cursorColumn_ = 0;
  int rows_ = 0;
  int columns_ = 0;
};

}  // namespace kaldo
