/*
 * Checks the text screen by itself: where written text lands, where the cursor ends, what clearing
 * and scrolling move, and how typed keys come out. Tests build their own TextConsole, so no state
 * passes between them. Most preset rows, place the cursor, write or end a line, and then read back
 * row texts and cursor. Rows 1 to 24 form the text area that clears and scrolls, while row 25
 * keeps its content. Keys enter through typeAhead() and leave through pollKey().
 */
#include "console/text_console.h"

#include <gtest/gtest.h>

#include <string>

namespace kaldo {
namespace {

struct ConsoleCase {
  const char* name;
  int row, column;                    // where the cursor is placed first
  std::string item;                   // written there (empty: nothing)
  bool endLineAfter;
  // The column may be 81: after a write that fills the row, the cursor rests behind the last
  // column until something moves it.
  int wantRow, wantColumn;            // cursor afterwards
  // This may differ from the cursor's row, so a case can check the row that was left or one that
  // scrolled.
  int checkRow;                       // a row whose text is checked
  std::string wantText;
};

class TextConsoleRules : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(TextConsoleRules, WritesWrapsAndEndsLines) {
  const auto& k = GetParam();
  TextConsole con;
  con.setCursor(k.row, k.column);
  con.writeText(k.item);
  if (k.endLineAfter) con.endLine();
  EXPECT_EQ(con.cursorRow(), k.wantRow);
  EXPECT_EQ(con.cursorColumn(), k.wantColumn);
  EXPECT_EQ(con.rowText(k.checkRow), k.wantText);
}

const std::string k80(80, 'x');
const std::string k10 = "0123456789";

// An item fits when its start column plus its length is at most 81. Ten characters at 71 give 81
// and stay; at 75 they give 85, so the whole item moves to the next row. An item longer than a row
// is split when it starts in column 1.
INSTANTIATE_TEST_SUITE_P(
    Table, TextConsoleRules,
    ::testing::Values(
        ConsoleCase{"EightyCharsLeaveColumn81", 3, 1, k80, false, 3, 81, 3, k80},
        ConsoleCase{"LineEndAfterColumn81MovesOnce", 3, 1, k80, true, 4, 1, 3, k80},
        ConsoleCase{"TenAtColumn75StartsNextRow", 5, 75, k10, false, 6, 11, 6, k10},
        ConsoleCase{"TenAtColumn75LeavesOldRowAlone", 5, 75, k10, false, 6, 11, 5, ""},
        ConsoleCase{"TenAtColumn71Fits", 5, 71, k10, false, 5, 81, 5, std::string(70, ' ') + k10},
        ConsoleCase{"LongItemFromColumn1GoesOn", 2, 1, k80 + "yz", false, 3, 3, 3, "yz"},
        ConsoleCase{"EmptyItemMovesNothing", 7, 33, "", false, 7, 33, 7, ""},
        ConsoleCase{"LineEndOnRow24StaysOnRow24", 24, 5, "ab", true, 24, 1, 23, "    ab"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every length that fits behind every column, over a row full of another
// character: exactly the item's columns change and the cursor lands behind it.
TEST(TextConsole, AnItemThatFitsChangesExactlyItsColumns) {
  std::string item;
  for (int i = 0; i < TextConsole::kColumns; ++i) item += static_cast<char>('A' + i % 26);
  for (int column = 1; column <= TextConsole::kColumns; ++column) {
    // The longest item that fits ends in column 80: 80 characters from column 1, one from column
    // 80.
    for (int size = 1; size <= TextConsole::kColumns + 1 - column; ++size) {
      TextConsole con;
      con.presetRow(9, std::string(TextConsole::kColumns, '.'));
      con.setCursor(9, column);
      con.writeText(std::string_view(item).substr(0, static_cast<std::size_t>(size)));
      std::string want(TextConsole::kColumns, '.');
      want.replace(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(size), item, 0,
                   static_cast<std::size_t>(size));
      ASSERT_EQ(con.rowText(9), want) << "column " << column << ", " << size << " characters";
      ASSERT_EQ(con.cursorRow(), 9);
      ASSERT_EQ(con.cursorColumn(), column + size);
      ASSERT_EQ(con.rowText(8), "");
      ASSERT_EQ(con.rowText(10), "");
    }
  }
}

TEST(TextConsole, ClearBlanksTextAreaAndKeepsRow25) {
  TextConsole con;
  // Row 25 is filled as well, to show that clearing stops at row 24.
  con.presetRow(25, "row twenty-five");
  con.presetRow(1, "row one");
  con.presetRow(24, "row twenty-four");
  con.setCursor(12, 40);
  con.clearScreen();
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(con.rowText(r), "") << "row " << r;
  EXPECT_EQ(con.rowText(25), "row twenty-five");
  EXPECT_EQ(con.cursorRow(), 1);
  EXPECT_EQ(con.cursorColumn(), 1);
}

TEST(TextConsole, ScrollMovesRowsUpAndLeavesRow25) {
  for (int from : {24, 25}) {  // a line end on row 25 scrolls the text area as one on row 24 does
    SCOPED_TRACE("line end on row " + std::to_string(from));
    TextConsole con;
    con.presetRow(25, "status line");
    // Numbered rows make a shift by more or less than one row visible.
    for (int r = 1; r <= 24; ++r) con.presetRow(r, "line " + std::to_string(r));
    con.setCursor(from, 1);
    con.endLine();
    EXPECT_EQ(con.rowText(1), "line 2");
    EXPECT_EQ(con.rowText(12), "line 13");
    EXPECT_EQ(con.rowText(23), "line 24");
    EXPECT_EQ(con.rowText(24), "");
    EXPECT_EQ(con.rowText(25), "status line");
    EXPECT_EQ(con.cursorRow(), 24);
    EXPECT_EQ(con.cursorColumn(), 1);
  }
}

TEST(TextConsole, BlanksOfAnyCount) {
  // The list covers zero, both sides of 80 and 256, and a count longer than the whole screen.
  for (int count : {0, 1, 79, 80, 256, 257, 5000}) {
    const std::string text = TextConsole::blanks(count);
    EXPECT_EQ(text, std::string(static_cast<std::size_t>(count), ' ')) << "count " << count;
  }
}

TEST(TextConsole, SeventyNineBlanksLeaveColumn80) {
  TextConsole con;
  con.presetRow(20, std::string(80, '#'));
  con.setCursor(20, 1);
  // One blank fewer than the row is wide leaves column 80 as it was, and the line end then moves
  // down exactly one row.
  con.writeText(TextConsole::blanks(79));
  con.endLine();
  EXPECT_EQ(con.rowText(20), std::string(79, ' ') + "#");
  EXPECT_EQ(con.cursorRow(), 21);
  EXPECT_EQ(con.cursorColumn(), 1);
  EXPECT_EQ(TextConsole::blanks(0), "");
}

TEST(TextConsole, LineEndChangesNoCharacter) {
  TextConsole con;
  con.presetRow(9, "keep me");
  // The cursor stands in the middle of the text, so a line end that blanked the rest of the row
  // would show.
  con.setCursor(9, 3);
  con.endLine();
  EXPECT_EQ(con.rowText(9), "keep me");
}

TEST(TextConsole, PollKeyGivesKeysInOrderOnceEach) {
  TextConsole con;
  EXPECT_TRUE(con.pollKey().empty());
  con.typeAhead().push(KeyText::character('1'));
  con.typeAhead().push(KeyText{});  // a key without a key text is dropped on the way
  con.typeAhead().push(KeyText::extended(59));
  EXPECT_EQ(con.pollKey().view(), "1");
  // An extended key is a zero byte followed by its code, 59 being 0x3b. The length is given
  // because the zero byte would otherwise end the string at once.
  EXPECT_EQ(con.pollKey().view(), std::string_view("\0\x3b", 2));
  EXPECT_TRUE(con.pollKey().empty());
}

TEST(TextConsole, TypeAheadDropsWhatDoesNotFit) {
  TextConsole con;
  for (unsigned i = 0; i < TypeAhead::kDepth; ++i)
    EXPECT_TRUE(con.typeAhead().push(KeyText::character(static_cast<std::uint8_t>('a' + i % 26))));
  // A full buffer refuses the new key and keeps the old ones, as the loop below confirms by
  // reading them all back in order.
  EXPECT_FALSE(con.typeAhead().push(KeyText::character('!')));
  for (unsigned i = 0; i < TypeAhead::kDepth; ++i)
    EXPECT_EQ(con.pollKey().chars[0], static_cast<char>('a' + i % 26));
  EXPECT_TRUE(con.pollKey().empty());
}

using TextConsoleDeath = ::testing::Test;

TEST(TextConsoleDeathTest, RefusesPlacesOffTheScreenByName) {
  TextConsole con;
  // Each call ends the process, so it runs in a child, and the message has to name the offending
  // value. Column 81 is refused here although a write may leave the cursor there.
  EXPECT_DEATH(con.setCursor(0, 1), "cursor row 0");
  EXPECT_DEATH(con.setCursor(26, 1), "cursor row 26");
  EXPECT_DEATH(con.setCursor(1, 81), "cursor column 81");
  EXPECT_DEATH(TextConsole::blanks(-1), "blank count -1");
}

}  // namespace
}  // namespace kaldo
