// The 25x80 text screen as an exact model: cells, the one cursor, the write and
// wrap rule of an item, the line end with the scroll of the text area (rows 1-24)
// and the clear. Every operation changes the model synchronously; the platform's
// painter shows the model on the real terminal. Tests read the model directly.
// A write whose text is made later (writeLineLater) is no exception: whatever
// reads the model finds exactly what writing the text at once would have left.
//
// Only the run's thread touches the model. The keyboard side's queue is
// TypeAhead, which is the one piece shared with the reader thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "console/key_text.h"
#include "console/later_text.h"
#include "console/type_ahead.h"

namespace kaldo {

// Receives a copy of every character written and every line end, in order:
// the printer copy of Ctrl+Print Screen. Called on the run's thread.
class OutputCopy {
 public:
  virtual ~OutputCopy() = default;
  virtual void character(char c) = 0;
  virtual void lineEnd() = 0;
};

class TextConsole {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kTextAreaRows = 24;  // rows 1-24 clear and scroll; row 25 never changes

  TextConsole();

  void clearScreen();
  // Row 1-25, column 1-80; anything else is a programming error and aborts.
  // Inline, like endLine's usual case and writeText's: the rows of one pass
  // take some hundred and fifty of these.
  [[gnu::always_inline]] void setCursor(int row, int column) {
    if (static_cast<unsigned>(row - 1) >= kRows || static_cast<unsigned>(column - 1) >= kColumns) [[unlikely]]
      refuseCursor(row, column);
    row_ = row;
    column_ = column;
    changed_ = true;
  }
  // The usual item, one that fits on the cursor's row with no printer copy on,
  // is copied inline: the status screen writes some ninety a pass.
  [[gnu::always_inline]] void writeText(std::string_view item) {
    const std::size_t size = item.size();
    // A write on the row of texts still to be made makes them first.
    if (size - 1 < static_cast<std::size_t>(kColumns + 1 - column_) && !copy_ && !(laterRows_ >> row_ & 1u))
        [[likely]] {
      copyShort(&cells_[row_ - 1][column_ - 1], item.data(), size);
      column_ += static_cast<int>(size);
      changed_ = true;
      return;
    }
    writeTextSlowly(item);
  }
  [[gnu::always_inline]] void endLine() {
    if (row_ < kTextAreaRows && !copy_) [[likely]] {
      ++row_;
      column_ = 1;
      changed_ = true;
      return;
    }
    endLineSlowly();
  }
  // The write of maker's text for payload followed by a line end: the same
  // change as writeText(text) and endLine(), but the text is made only when
  // the screen is read or another change could reach its cells. Made at once
  // where it could wrap or the line end scroll, or with the printer copy on.
  [[gnu::always_inline]] void writeLineLater(const LaterText& maker, std::uint64_t payload) {
    LaterSlot& slot = later_[maker.slot()];
    if (row_ == slot.row && column_ == slot.column && &maker == slot.maker && slot.count < kLaterCapacity &&
        !copy_) [[likely]] {
      slot.payloads[slot.count++] = payload;
      ++row_;
      column_ = 1;
      changed_ = true;
      return;
    }
    writeLineLaterSlowly(maker, payload);
  }
  // A text of count blanks, any count of 0 or more (a negative count aborts).
  static std::string blanks(int count);
  // The oldest key with a key text, or the empty text at once when none waits.
  KeyText pollKey();

  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }  // 1-81
  char cell(int row, int column) const {
    if (laterRows_ != 0) [[unlikely]]
      settleLater();
    return cells_[row - 1][column - 1];
  }
  // Row text as shown, trailing blanks dropped (for tests).
  std::string rowText(int row) const;
  // All 25 rows, one per line, trailing blanks dropped (for tests).
  std::string dump() const;
  // Row 25 and anything outside the text area start as the terminal showed them;
  // the model begins blank there, so tests may set a row's prior content.
  void presetRow(int row, std::string_view text);

  TypeAhead& typeAhead() { return typeAhead_; }
  // nullptr switches the copy off.
  void setOutputCopy(OutputCopy* copy) { copy_ = copy; }

  // Differs from every earlier answer when a cell or the cursor changed since
  // then, so the painter can skip an unchanged screen without comparing it.
  // A change only marks the model (a plain store): counting each of some two
  // hundred changes a pass chained them all through one word in memory.
  unsigned changeCount() const {
    if (changed_) {
      ++changes_;
      changed_ = false;
    }
    return changes_;
  }

 private:
  [[noreturn]] static void refuseCursor(int row, int column);
  void writeTextSlowly(std::string_view item);
  void writeLineLaterSlowly(const LaterText& maker, std::uint64_t payload);
  // Makes the texts still to be made: cells change, the screen they show does not.
  void settleLater() const;
  void endLineSlowly();
  void put(char c);

  // 1 to 80 bytes by fixed-size moves that overlap, rather than a library call.
  [[gnu::always_inline]] static void copyShort(char* to, const char* from, std::size_t n) {
    if (n >= 16) {
      for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
      std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }

  // Writes of one maker's texts at one place, oldest first, whose texts are
  // not made yet; row is 0 when there are none. No two places with pending
  // writes share a row, so their order among each other never matters.
  static constexpr int kLaterCapacity = 4096;
  struct LaterSlot {
    int row = 0;
    int column = 0;
    const LaterText* maker = nullptr;
    int count = 0;
    std::array<std::uint64_t, kLaterCapacity> payloads;
  };
  void settleSlot(LaterSlot& slot) const;

  // Mutable with the pending writes: making their texts changes what the
  // cells hold, never the screen they show.
  mutable std::array<std::array<char, kColumns>, kRows> cells_;
  mutable std::array<LaterSlot, LaterText::kSlots> later_;
  mutable std::uint32_t laterRows_ = 0;  // bit r: row r has pending writes
  int row_ = 1;
  int column_ = 1;
  mutable unsigned changes_ = 0;
  mutable bool changed_ = false;  // since changeCount last answered
  TypeAhead typeAhead_;
  OutputCopy* copy_ = nullptr;
};

}  // namespace kaldo
