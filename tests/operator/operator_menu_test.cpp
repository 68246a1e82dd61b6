// The F10 menu on its own: its rows, the numeric value of a key text, and the
// order in which its wait reads and discards the keys typed before it.
#include "operator/operator_menu.h"

#include <gtest/gtest.h>

#include "support/hang_guard.h"
#include "support/menu_rows.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "support/test_rig.h"

namespace kaldo {
namespace {


class OperatorMenuTest : public ::testing::Test {
 protected:
  // Keys must be queued through the rig before this call, a choice among them, because menu.run()
  // waits on the test's own thread and nothing types meanwhile. The guard lives to the end of the
  // function and so covers the whole wait.
  void run() {
    HangGuard dog("the menu's wait");
    menu.run();
  }
  std::string row(int r) const { return rig.console.rowText(r); }

  TestRig rig;
  RunCounters counters;
  // Declared after rig and counters because members are built in declaration order and the menu is
  // constructed from both.
  OperatorMenu menu{rig.steps, counters};
};

TEST_F(OperatorMenuTest, WritesRows20To22OverWhatWasThereAndLeavesCursorOnBlankRow23) {
  // A visible filler in all 80 columns shows exactly which cells the menu overwrites; rows 19 and
  // 24 are filled too, as borders that must stay untouched.
  const std::string full(80, '#');
  for (int r = 19; r <= 24; ++r) rig.console.presetRow(r, full);
  // The cursor starts away from row 23, so that the final position of row 23, column 1 must come
  // from the menu.
  rig.console.setCursor(8, 15);
  rig.pressChar('2');
  run();

  // 79 blanks a row: column 80 keeps what it had.
  const auto padded = [](std::string text) { return text + std::string(79 - text.size(), ' ') + "#"; };
  EXPECT_EQ(row(19), full);
  EXPECT_EQ(row(20), padded(std::string(kMenuRows[0])));
  EXPECT_EQ(row(21), padded(std::string(kMenuRows[1])));
  EXPECT_EQ(row(22), padded(std::string(kMenuRows[2])));
  EXPECT_EQ(row(23), padded(""));
  EXPECT_EQ(row(24), full);
  EXPECT_EQ(rig.console.cursorRow(), 23);
  EXPECT_EQ(rig.console.cursorColumn(), 1);
  EXPECT_EQ(counters.menuChoice, 2);
}

TEST_F(OperatorMenuTest, ReplacesTheF10HintOfTheStatusScreen) {
  double results[9] = {};
  StatusScreen status(rig.steps, results);
  counters.startText = DateTimeText("07-04-1994   23:15:09");
  counters.endText = DateTimeText("07-05-1994   23:15:09");
  status.drawFixedText(counters);
  rig.pressChar('1');
  run();

  // Column 80 is blank here, unlike in the test above, so the expected rows have no padding: the
  // 79 blanks written to row 23 read back as an empty text.
  EXPECT_EQ(row(18), "Flushing out 256K memory block ...");
  EXPECT_EQ(row(19), "");
  EXPECT_EQ(row(20), kMenuRows[0]);
  EXPECT_EQ(row(21), kMenuRows[1]);
  EXPECT_EQ(row(22), kMenuRows[2]);
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(counters.menuChoice, 1);
}

struct ValueCase {
  std::string keyText;
  int value;
};
// Prints the bytes as numbers, since key texts hold NUL and control characters: "\0D" with value 0
// prints as "0 68 -> 0". The unsigned char keeps bytes above 127 from printing as negative.
void PrintTo(const ValueCase& k, std::ostream* os) {
  for (unsigned char ch : k.keyText) *os << static_cast<int>(ch) << ' ';
  *os << "-> " << k.value;
}

class OperatorMenuValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(OperatorMenuValue, NumericValueOfKeyText) {
  EXPECT_EQ(OperatorMenu::numericValueOf(GetParam().keyText), GetParam().value);
}

// Texts that start with NUL are given a length of 2, as a plain literal would end at the NUL and
// test the empty text. The literal for the digit case is split because "\01" would be one octal
// escape. The value is not limited to the menu's choices: "9" gives 9 and "12" gives 12, so the
// range check belongs to the wait.
INSTANTIATE_TEST_SUITE_P(
    OperatorMenu, OperatorMenuValue,
    ::testing::Values(ValueCase{"1", 1}, ValueCase{"2", 2}, ValueCase{"3", 3}, ValueCase{"0", 0},
                      ValueCase{"4", 4}, ValueCase{"9", 9}, ValueCase{"", 0}, ValueCase{"x", 0},
                      ValueCase{" ", 0}, ValueCase{"\x03", 0},                   // Ctrl+C
                      ValueCase{std::string("\0D", 2), 0},                        // F10
                      ValueCase{std::string("\0x", 2), 0},                        // Alt+1: the code is 120, 'x'
                      ValueCase{std::string("\0""1", 2), 0},                      // a code that reads as a digit
                      ValueCase{" 7", 7}, ValueCase{"\t3", 3}, ValueCase{"\n2", 2}, // leading blanks, tabs, line feeds
                      ValueCase{"\r1", 0},                                        // a carriage return is not skipped
                      ValueCase{"12", 12}, ValueCase{"2x", 2}));

// ---------------------------------------------------------------------------
// The wait.

TEST_F(OperatorMenuTest, KeysTypedBeforeTheMenuAreReadInOrderAndTheFirstDigitOneToThreeChooses) {
  // 'x' has the value 0 and '9' is out of range, so both are dropped; '2' ends the wait and '3'
  // stays in the queue.
  for (char k : {'x', '9', '2', '3'}) rig.pressChar(k);
  run();

  EXPECT_EQ(counters.menuChoice, 2);
  EXPECT_EQ(rig.console.pollKey(), KeyText::character('3')) << "only the keys up to the choice are read";
  EXPECT_EQ(rig.display.paints, 0) << "a waiting choice is taken at once, without a wait";
}

struct DiscardCase {
  // Becomes the end of the test's name, so it must be unique and hold nothing but letters, digits
  // and underscores.
  const char* name;
  KeyEvent event;
};
void PrintTo(const DiscardCase& k, std::ostream* os) { *os << k.name; }

// Adds the parameter through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class OperatorMenuDiscard : public OperatorMenuTest, public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(OperatorMenuDiscard, KeyIsReadAndDiscarded) {
  // The key under test goes first, then a valid choice, then a marker. Had the first key ended the
  // wait, the choice would not be 3; had the menu read too far, 'z' would be gone.
  rig.press(GetParam().event);
  rig.pressChar('3');
  rig.pressChar('z');
  run();
  EXPECT_EQ(counters.menuChoice, 3);
  EXPECT_EQ(rig.console.pollKey(), KeyText::character('z'));
}

// Alt+1 carries the character '1' in its event but must not choose row 1: its key text is a NUL
// and a code, which has the value 0. Ctrl+Up covers a key that yields no text to evaluate.
INSTANTIATE_TEST_SUITE_P(
    OperatorMenu, OperatorMenuDiscard,
    ::testing::Values(DiscardCase{"CtrlC", {Key::Char, 3, kCtrl, KeyAction::Press}},
                      DiscardCase{"Zero", {Key::Char, '0', 0, KeyAction::Press}},
                      DiscardCase{"Four", {Key::Char, '4', 0, KeyAction::Press}},
                      DiscardCase{"Letter", {Key::Char, 'q', 0, KeyAction::Press}},
                      DiscardCase{"Enter", {Key::Enter, 0, 0, KeyAction::Press}},
                      DiscardCase{"Esc", {Key::Esc, 0, 0, KeyAction::Press}},
                      DiscardCase{"F1", {Key::F1, 0, 0, KeyAction::Press}},
                      DiscardCase{"F10WhileTrapOff", {Key::F10, 0, 0, KeyAction::Press}},
                      DiscardCase{"Up", {Key::Up, 0, 0, KeyAction::Press}},
                      DiscardCase{"AltOne", {Key::Char, '1', kAlt, KeyAction::Press}},
                      DiscardCase{"CtrlUpHasNoKeyText", {Key::Up, 0, kCtrl, KeyAction::Press}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kaldo
