// The information screen: its rows as the screen model shows them, and its
// wait, which any key with a key text ends and F10 interrupts with the menu.
#include "operator/info_screen.h"

#include <gtest/gtest.h>

#include "support/hang_guard.h"
#include "support/menu_rows.h"
#include "support/info_screen_rows.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "operator/operator_menu.h"
#include "support/test_rig.h"

namespace kaldo {
namespace {



// Each test queues keys on the rig's console, or presses them from a poll probe, then calls run(),
// which returns only when the screen's wait has ended. Rows, cursor and leftover keys are read
// back afterwards. A marker key typed behind the ending key shows how many keys the wait consumed.
class InfoScreenTest : public ::testing::Test {
 protected:
  void run() {
    // The guard spans the call because a wait that no key ends would otherwise block the test run.
    HangGuard dog("the information screen's wait");
    info.run();
  }
  std::string row(int r) const { return rig.console.rowText(r); }

  // Declaration order matters: status is built from rig.steps and results, and info from status,
  // so each must be initialised before the next.
  TestRig rig;
  double results[9] = {};
  StatusScreen status{rig.steps, results};
  InfoScreen info{rig.steps, status};
};

TEST_F(InfoScreenTest, ReplacesTheWholeTextAreaAndWaitsOnRow21) {
  // Filling all 25 rows first exposes any row the screen leaves uncleared, and lets row 25 prove
  // that it was not written.
  for (int r = 1; r <= 25; ++r) rig.console.presetRow(r, std::string(80, '#'));
  rig.pressChar('x');
  run();

  for (int r = 1; r <= 21; ++r) EXPECT_EQ(row(r), kInfoScreenRows[r - 1]) << "row " << r;
  for (int r = 22; r <= 24; ++r) EXPECT_EQ(row(r), "") << "row " << r;
  EXPECT_EQ(row(25), std::string(80, '#')) << "row 25 is never touched";
  EXPECT_EQ(rig.console.cursorRow(), 21);
  // The prompt on row 21 is 31 characters long, so the cursor rests in column 32 behind it.
  EXPECT_EQ(rig.console.cursorColumn(), 32);
}

struct EndingKey {
  const char* name;
  KeyEvent event;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes.
void PrintTo(const EndingKey& k, std::ostream* os) { *os << k.name; }

class InfoScreenKey : public InfoScreenTest, public ::testing::WithParamInterface<EndingKey> {};

TEST_P(InfoScreenKey, WaitingKeyEndsTheWaitAtOnce) {
  rig.press(GetParam().event);
  // If the wait took two keys, w would be gone and the poll below would not return it.
  rig.pressChar('w');
  run();
  EXPECT_EQ(rig.console.pollKey(), KeyText::character('w')) << "exactly one key was read";
  EXPECT_EQ(rig.display.paints, 0) << "no wait happened";
}

// The last case relies on the fixture never enabling the trap, so F10 arrives as ordinary key
// text. The names become test name suffixes and must stay unique.
INSTANTIATE_TEST_SUITE_P(
    InfoScreen, InfoScreenKey,
    ::testing::Values(EndingKey{"Letter", {Key::Char, 'x', 0, KeyAction::Press}},
                      EndingKey{"Digit", {Key::Char, '1', 0, KeyAction::Press}},
                      EndingKey{"CtrlC", {Key::Char, 3, kCtrl, KeyAction::Press}},
                      EndingKey{"Enter", {Key::Enter, 0, 0, KeyAction::Press}},
                      EndingKey{"Esc", {Key::Esc, 0, 0, KeyAction::Press}},
                      EndingKey{"Up", {Key::Up, 0, 0, KeyAction::Press}},
                      EndingKey{"F1", {Key::F1, 0, 0, KeyAction::Press}},
                      EndingKey{"F10WhileTrapOff", {Key::F10, 0, 0, KeyAction::Press}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InfoScreenTest, KeysWithoutKeyTextDoNotEndTheWait) {
  for (Key k : {Key::Shift, Key::Ctrl, Key::Alt, Key::CapsLock, Key::NumLock, Key::ScrollLock})
    rig.press(KeyEvent{k, 0, 0, KeyAction::Press});
  rig.press(KeyEvent{Key::Up, 0, kCtrl, KeyAction::Press});     // Ctrl+Up has no key text
  rig.press(KeyEvent{Key::Enter, 0, kAlt, KeyAction::Press});   // nor has Alt+Enter
  rig.press(KeyEvent{Key::Char, 'q', 0, KeyAction::Release});  // a release counts as nothing
  // Had an earlier key ended the wait, z would still be queued and come out before w.
  rig.pressChar('z');
  rig.pressChar('w');
  run();
  EXPECT_EQ(rig.console.pollKey(), KeyText::character('w')) << "the wait ended at z, not before";
}

TEST_F(InfoScreenTest, F10BringsUpTheMenuOverThePromptAndTheNextKeyEndsTheWait) {
  RunCounters counters;
  OperatorMenu menu(rig.steps, counters);
  rig.trap.setHandler(&menu);
  rig.trap.enable();
  bool pressed = false;
  std::string promptWhenPressed;
  rig.probeEachPoll([&](long) {
    // This cursor position marks the waiting prompt; the flag limits the probe to one press, even
    // if it polls there again.
    if (!pressed && rig.console.cursorRow() == 21 && rig.console.cursorColumn() == 32) {
      pressed = true;  // the screen is drawn and waits
      promptWhenPressed = row(21);
      rig.pressF10();
      // Order matters: the menu runs inside the interrupted wait and reads first, leaving q for
      // the screen.
      rig.pressChar('1');  // for the menu
      rig.pressChar('q');  // for the information screen
    }
  });
  run();

  EXPECT_EQ(promptWhenPressed, "Press a key to restart KALDO...");
  EXPECT_EQ(counters.menuChoice, 1) << "stored; the restart that follows drops it";
  // Comparison stops at row 19 because the menu overwrites rows 20 to 22, including the prompt.
  for (int r = 1; r <= 19; ++r) EXPECT_EQ(row(r), kInfoScreenRows[r - 1]) << "row " << r;
  EXPECT_EQ(row(20), kMenuRows[0]);
  EXPECT_EQ(row(21), kMenuRows[1]);
  EXPECT_EQ(row(22), kMenuRows[2]);
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(rig.console.cursorRow(), 23);
  EXPECT_EQ(rig.console.cursorColumn(), 1);
  EXPECT_TRUE(rig.console.typeAhead().empty()) << "q ended the wait";
}

}  // namespace
}  // namespace kaldo
