#include "platform/screen_painter.h"

#include <algorithm>
#include <cstdio>

namespace kaldo {

namespace {

// Unchanged cells shorter than a CUP are rewritten rather than jumped over.
constexpr int kMergeGap = 6;

void moveTo(std::string& out, int row, int column) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row, column);
  out.append(buf, static_cast<std::size_t>(n));
}

char shownAs(char c) {
  // The system writes printable ASCII only; anything else shows as '?'.
  return (c >= 0x20 && c < 0x7f) ? c : '?';
}

}  // namespace

void ScreenPainter::paint(const TextConsole& model, int rows, int columns, std::string& out) {
  if (rows != rows_ || columns != columns_) {
    valid_ = false;
    rows_ = rows;
    columns_ = columns;
  }
  if (valid_ && model.changeCount() == paintedChange_) return;

  const std::size_t start = out.size();
  if (!valid_) out += kNormalAttribute;

  const int paintRows = std::min(kPaintRows, rows);
  const int paintColumns = std::min(kPaintColumns, columns);
  int atRow = valid_ ? cursorRow_ : 0;
  int atColumn = valid_ ? cursorColumn_ : 0;

  for (int r = 1; r <= paintRows; ++r) {
    auto& shown = shown_[r - 1];
    int c = 1;
    while (c <= paintColumns) {
      if (valid_ && model.cell(r, c) == shown[c - 1]) { ++c; continue; }
      // A run of changes, merged across short stretches of unchanged cells.
      int end = c;
      for (int k = c + 1; k <= paintColumns && k - end <= kMergeGap; ++k) {
        if (!valid_ || model.cell(r, k) != shown[k - 1]) end = k;
      }
      if (atRow != r || atColumn != c) moveTo(out, r, c);
      for (int k = c; k <= end; ++k) {
        const char ch = model.cell(r, k);
        out += shownAs(ch);
        shown[k - 1] = ch;
      }
      atRow = r;
      atColumn = end + 1;  // with autowrap off, column 80 keeps the cursor there
      c = end + 1;
    }
  }

  const int wantRow = std::min(model.cursorRow(), rows);
  const int wantColumn = std::min({model.cursorColumn(), kPaintColumns, columns});
  if (atRow != wantRow || atColumn != wantColumn || out.size() != start) moveTo(out, wantRow, wantColumn);
  cursorRow_ = wantRow;
  cursorColumn_ = wantColumn;
  valid_ = true;
  paintedChange_ = model.changeCount();
}

}  // namespace kaldo
