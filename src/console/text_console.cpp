#include "console/text_console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kaldo {

namespace {

[[noreturn]] void refuse(const char* what, int value) {
  std::fprintf(stderr, "kaldo: internal error: %s %d is out of range\n", what, value);
  std::abort();
}

}  // namespace

TextConsole::TextConsole() {
  for (auto& row : cells_) row.fill(' ');
}

void TextConsole::clearScreen() {
  // Every cell the texts still to be made could reach is cleared: drop them.
  for (auto& slot : later_) {
    slot.row = 0;
    slot.count = 0;
  }
  laterRows_ = 0;
  for (int r = 0; r < kTextAreaRows; ++r) cells_[r].fill(' ');
  row_ = 1;
  column_ = 1;
  changed_ = true;
}

void TextConsole::refuseCursor(int row, int column) {
  if (row < 1 || row > kRows) refuse("cursor row", row);
  refuse("cursor column", column);
}

void TextConsole::writeTextSlowly(std::string_view item) {
  if (item.empty()) return;
  if (laterRows_ != 0) settleLater();
  const int left = kColumns + 1 - column_;
  const int size = static_cast<int>(item.size());
  // An item that does not fit behind the cursor starts on the next row.
  if (size > left && column_ != 1) endLine();
  for (char c : item) put(c);
}

void TextConsole::put(char c) {
  if (column_ > kColumns) endLine();
  cells_[row_ - 1][column_ - 1] = c;
  ++column_;
  changed_ = true;
  if (copy_) copy_->character(c);
}

void TextConsole::writeLineLaterSlowly(const LaterText& maker, std::uint64_t payload) {
  LaterSlot& slot = later_[maker.slot()];
  if (slot.row != 0) settleSlot(slot);          // another place or maker, or no room left
  if (laterRows_ >> row_ & 1u) settleLater();  // another maker's writes on this row
  if (row_ < kTextAreaRows && column_ <= kColumns + 1 - LaterText::kMaxLength && !copy_) {
    slot.row = row_;
    slot.column = column_;
    slot.maker = &maker;
    laterRows_ |= 1u << row_;
    writeLineLater(maker, payload);
    return;
  }
  char text[LaterText::kRoom];
  const int length = maker.put(payload, text);
  writeText(std::string_view(text, static_cast<std::size_t>(length)));
  endLine();
}

void TextConsole::settleLater() const {
  for (auto& slot : later_) {
    if (slot.row != 0) settleSlot(slot);
  }
}

void TextConsole::settleSlot(LaterSlot& slot) const {
  // Newest first: an older text shows only in the cells behind every newer
  // one, so it is made only when its bound says it could reach past them.
  auto* cells = &cells_[slot.row - 1][slot.column - 1];
  int covered = 0;
  char text[LaterText::kRoom];
  for (int i = slot.count - 1; i >= 0 && covered < LaterText::kMaxLength; --i) {
    if (slot.maker->lengthBound(slot.payloads[i]) <= covered) continue;
    const int length = slot.maker->put(slot.payloads[i], text);
    if (length <= covered) continue;
    std::memcpy(cells + covered, text + covered, static_cast<std::size_t>(length - covered));
    covered = length;
  }
  laterRows_ &= ~(1u << slot.row);
  slot.row = 0;
  slot.count = 0;
}

void TextConsole::endLineSlowly() {
  if (laterRows_ != 0) settleLater();  // a scroll moves the cells
  if (row_ >= kTextAreaRows) {
    // The bottom of the text area scrolls rows 1-24; row 25 never moves.
    for (int r = 0; r + 1 < kTextAreaRows; ++r) cells_[r] = cells_[r + 1];
    cells_[kTextAreaRows - 1].fill(' ');
    row_ = kTextAreaRows;
  } else {
    ++row_;
  }
  column_ = 1;
  changed_ = true;
  if (copy_) copy_->lineEnd();
}

std::string TextConsole::blanks(int count) {
  if (count < 0) refuse("blank count", count);
  return std::string(static_cast<std::size_t>(count), ' ');
}

KeyText TextConsole::pollKey() {
  while (auto entry = typeAhead_.pop()) {
    if (!entry->empty()) return *entry;  // keys without a key text are dropped here
  }
  return KeyText{};
}

std::string TextConsole::rowText(int row) const {
  if (laterRows_ != 0) settleLater();
  const auto& cells = cells_[row - 1];
  std::string text(cells.begin(), cells.end());
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TextConsole::dump() const {
  std::string out;
  for (int r = 1; r <= kRows; ++r) out += rowText(r) + '\n';
  return out;
}

void TextConsole::presetRow(int row, std::string_view text) {
  if (laterRows_ != 0) settleLater();
  auto& cells = cells_[row - 1];
  cells.fill(' ');
  for (std::size_t i = 0; i < text.size() && i < cells.size(); ++i) cells[i] = text[i];
  changed_ = true;
}

}  // namespace kaldo
