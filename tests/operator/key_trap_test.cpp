// The F10 trap: its states and the one remembered press, the hold at a poll
// point, and the menu delivered at each kind of poll point of a running
// program (found through the poll-point probe), read back from the screen
// model and the counters.
#include "operator/key_trap.h"

#include <gtest/gtest.h>

#include "support/hang_guard.h"
#include "support/menu_rows.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/driver_fixture.h"
#include "support/test_rig.h"

namespace kaldo {
namespace {


using State = KeyTrap::State;

// A handler that logs its calls and what the trap looked like meanwhile.
class LoggingHandler : public TrapHandler {
 public:
  explicit LoggingHandler(KeyTrap& trap, std::vector<std::string>& log) : trap_(trap), log_(log) {}
  void run() override {
    ++calls;
    stateInside = trap_.state();
    log_.push_back("menu");
    if (onRun) onRun();
  }
  int calls = 0;
  State stateInside = State::Off;
  std::function<void()> onRun;

 private:
  KeyTrap& trap_;
  std::vector<std::string>& log_;
};

// ---------------------------------------------------------------------------
// States and the remembered press.

TEST(KeyTrap, OffTakesNoPressAndF10GoesIntoTheTypeAheadAsExtendedKey) {
  TestRig rig;
  std::vector<std::string> log;
  LoggingHandler menu(rig.trap, log);
  rig.trap.setHandler(&menu);
  EXPECT_EQ(rig.trap.state(), State::Off);
  EXPECT_FALSE(rig.trap.taking());
  EXPECT_FALSE(rig.trap.notePress());
  EXPECT_FALSE(rig.trap.pressPending());

  rig.pressF10();
  rig.steps.poll();
  EXPECT_EQ(menu.calls, 0);
  EXPECT_EQ(rig.console.pollKey(), KeyText::extended(68));
  EXPECT_TRUE(rig.console.pollKey().empty());
}

TEST(KeyTrap, OnRemembersOnePressAtMostAndSuspendsWhileTheHandlerRuns) {
  TestRig rig;
  std::vector<std::string> log;
  LoggingHandler menu(rig.trap, log);

  rig.trap.enable();
  EXPECT_EQ(rig.trap.state(), State::On);
  rig.trap.enable();  // once on, enable changes nothing
  EXPECT_EQ(rig.trap.state(), State::On);

  // A press with no handler installed stays pending; installing one does not deliver it.
  rig.pressF10();
  rig.steps.poll();
  EXPECT_TRUE(rig.trap.pressPending());
  rig.trap.setHandler(&menu);
  EXPECT_TRUE(rig.trap.pressPending());
  EXPECT_EQ(rig.trap.state(), State::On);

  // Shifted forms and repeats before delivery add nothing and never reach the type-ahead.
  rig.pressF10(kShift);
  rig.pressF10(kCtrl);
  rig.pressF10(kAlt);
  rig.press(KeyEvent{Key::F10, 0, 0, KeyAction::Repeat});
  EXPECT_TRUE(rig.console.typeAhead().empty());

  State afterEnableInside = State::Off;
  menu.onRun = [&] {
    rig.trap.enable();  // suspended, enable changes nothing either
    afterEnableInside = rig.trap.state();
  };
  rig.steps.poll();
  EXPECT_EQ(menu.calls, 1);
  EXPECT_EQ(menu.stateInside, State::Suspended);
  EXPECT_EQ(afterEnableInside, State::Suspended);
  EXPECT_EQ(rig.trap.state(), State::On);
  EXPECT_FALSE(rig.trap.pressPending());
  rig.steps.poll();
  EXPECT_EQ(menu.calls, 1);
}

TEST(KeyTrap, PressDuringTheHandlerComesUpAgainAfterTheInterruptedStep) {
  TestRig rig;
  std::vector<std::string> log;
  LoggingHandler menu(rig.trap, log);
  menu.onRun = [&] {
    if (menu.calls == 1) {
      EXPECT_TRUE(rig.trap.notePress()) << "taken while suspended";
    }
  };
  rig.trap.setHandler(&menu);
  rig.trap.enable();
  rig.trap.notePress();

  rig.steps.step([&] { log.push_back("A"); });
  rig.steps.step([&] { log.push_back("B"); });
  rig.steps.step([&] { log.push_back("C"); });
  EXPECT_EQ(log, (std::vector<std::string>{"menu", "A", "menu", "B", "C"}));
}

// While the run holds at a poll point, no step runs; an F10 noted meanwhile is
// delivered by that same poll point once the hold is over.
TEST(KeyTrapThread, HoldWaitsForRelease) {
  TestRig rig;
  std::vector<std::string> log;
  LoggingHandler menu(rig.trap, log);
  rig.trap.setHandler(&menu);
  rig.trap.enable();
  std::atomic<bool> released{false};
  bool releasedWhenMenuRan = false;
  menu.onRun = [&] { releasedWhenMenuRan = released.load(); };

  rig.press(KeyEvent{Key::Pause, 0, 0, KeyAction::Press});
  ASSERT_TRUE(rig.signals.isSet(PollSignals::kHold));
  std::thread keyboard([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    rig.pressF10();  // noted, does not release
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    released = true;
    rig.pressChar('a');  // releases the hold and is dropped
  });
  bool releasedWhenStepRan = false;
  {
    HangGuard dog("the held poll point");
    rig.steps.step([&] { releasedWhenStepRan = released.load(); });
  }
  keyboard.join();

  EXPECT_TRUE(releasedWhenStepRan);
  EXPECT_EQ(menu.calls, 1);
  EXPECT_TRUE(releasedWhenMenuRan);
  EXPECT_FALSE(rig.signals.isSet(PollSignals::kHold));
  EXPECT_TRUE(rig.console.pollKey().empty()) << "the releasing key is dropped";
}

// ---------------------------------------------------------------------------
// The menu delivered at the poll points of a running program.


using KeyTrapSequence = DriverFixture;

TEST_F(KeyTrapSequence, F10BeforeTheFirstPassTopEnablesTheTrapIsAnOrdinaryKeyThatTheMenuDiscards) {
  int pressedWhileOff = 0, waitingWhenOn = 0;
  bool trapped = false;
  rig.probeEachPoll([&](long) {
    if (rig.trap.state() == State::Off) {
      rig.pressF10();
      ++pressedWhileOff;
    } else if (!trapped) {  // the first poll point behind the enable of the first pass top
      trapped = true;
      for (KeyText k = rig.console.pollKey(); !k.empty(); k = rig.console.pollKey()) {
        EXPECT_EQ(k, KeyText::extended(68));
        ++waitingWhenOn;
      }
      for (int i = 0; i < waitingWhenOn; ++i) rig.console.typeAhead().push(KeyText::extended(68));
      rig.pressF10();  // now trapped: brings up the menu, which reads the waiting ones first
      rig.pressChar('1');
    }
  });
  run();

  EXPECT_GT(pressedWhileOff, 20);
  EXPECT_EQ(waitingWhenOn, pressedWhileOff);
  EXPECT_EQ(c().menuChoice, 1);
  EXPECT_EQ(c().passCount, 0) << "the menu came up in front of the test for 1";
  EXPECT_TRUE(rig.console.typeAhead().empty());
  EXPECT_EQ(rig.host.endStatus, 0);
}

TEST_F(KeyTrapSequence, MenuBetweenPlacementAndWriteMakesTheWriteLandOnRow23) {
  bool shown = false;
  std::string row6, row23;
  rig.probeEachPoll([&](long) {
    if (!trapOn()) return;
    if (!shown && cursorAt(6, 15)) {  // showCurrentTime has placed the cursor
      shown = true;
      menuHere("1");
    } else if (shown && row23.empty()) {  // the write has run
      row6 = row(6);
      row23 = row(23);
    }
  });
  run();

  EXPECT_EQ(row23, "07-04-1994   23:15:09");
  EXPECT_EQ(row6, "Current Time:");
  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(c().passCount, 1);
}

TEST_F(KeyTrapSequence, MenuBetweenPlacementAndWriteOfSampleRowScrollsTheTextArea) {
  bool shown = false;
  int pollsAfter = 0;
  std::string before, after;
  rig.probeEachPoll([&](long) {
    if (!trapOn()) return;
    if (!shown && cursorAt(15, 1)) {  // showSample has placed the cursor
      shown = true;
      before = rig.console.dump();
      menuHere("1");
    } else if (shown && ++pollsAfter == 2) {  // the write and the extra line end have run
      after = rig.console.dump();
      EXPECT_TRUE(cursorAt(24, 1));
    }
  });
  run();

  // The extra line end starts from row 24: every row moved up one.
  const auto rowOf = [](const std::string& dump, int r) {
    std::size_t at = 0;
    for (int i = 1; i < r; ++i) at = dump.find('\n', at) + 1;
    return dump.substr(at, dump.find('\n', at) - at);
  };
  EXPECT_EQ(rowOf(after, 1), "=======================================");
  EXPECT_EQ(rowOf(after, 3), rowOf(before, 4));
  EXPECT_EQ(rowOf(after, 19), kMenuRows[0]);
  EXPECT_EQ(rowOf(after, 20), kMenuRows[1]);
  EXPECT_EQ(rowOf(after, 21), kMenuRows[2]);
  EXPECT_EQ(rowOf(after, 22).rfind("Sample value: ", 0), 0u) << rowOf(after, 22);
  EXPECT_EQ(rowOf(after, 14), "") << "row 15 was never written";
  EXPECT_EQ(rowOf(after, 23), "");
  EXPECT_EQ(rowOf(after, 24), "");
  EXPECT_EQ(rig.host.endStatus, 0);
}

struct PassTopCase {
  const char* name;
  int testsAfterFirst;  // 0: in front of the test for 1, 1: for 2, 2: for 3
  char choice;
  double passesBeforeActing;
};
void PrintTo(const PassTopCase& k, std::ostream* os) { *os << k.name; }

class KeyTrapPassTop : public KeyTrapSequence, public ::testing::WithParamInterface<PassTopCase> {};

TEST_P(KeyTrapPassTop, ChoiceWhoseTestIsStillToComeActsInTheSamePassTop) {
  const PassTopCase& k = GetParam();
  long firstOnPoll = 0;
  bool chosen = false, acted = false, newRun = false, stopAsked = false, sawInfo = false;
  double passesBeforeActing = -1;
  rig.probeEachPoll([&](long n) {
    if (!trapOn()) return;
    if (firstOnPoll == 0) firstOnPoll = n;  // just enabled: in front of the test for 1
    if (!chosen && n == firstOnPoll + k.testsAfterFirst) {
      chosen = true;
      menuHere(k.choice == '3' ? "3x" : std::string(1, k.choice));  // x ends the information screen
      return;
    }
    if (row(21) == "Press a key to restart KALDO...") sawInfo = true;
    if (chosen && !acted && c().menuChoice == 0) {  // the restart's setup has cleared the choice
      acted = true;
      passesBeforeActing = c().passCount;
    }
    if (acted && c().passCount == 0) newRun = true;
    if (newRun && !stopAsked && c().passCount == 1) {
      stopAsked = true;
      menuHere("1");
    }
  });
  run();

  EXPECT_EQ(rig.host.endStatus, 0);
  if (k.choice == '1') {
    EXPECT_FALSE(acted);
    EXPECT_EQ(c().passCount, k.passesBeforeActing);
  } else {
    EXPECT_TRUE(acted);
    EXPECT_EQ(passesBeforeActing, k.passesBeforeActing);
    EXPECT_EQ(sawInfo, k.choice == '3');
  }
}

INSTANTIATE_TEST_SUITE_P(
    KeyTrap, KeyTrapPassTop,
    ::testing::Values(PassTopCase{"ExitBeforeTestForOne", 0, '1', 0},
                      PassTopCase{"ExitBeforeTestForTwo", 1, '1', 1},
                      PassTopCase{"RestartBeforeTestForTwo", 1, '2', 0},
                      PassTopCase{"InfoBeforeTestForTwo", 1, '3', 0},
                      PassTopCase{"RestartBeforeTestForThree", 2, '2', 1},
                      PassTopCase{"InfoBeforeTestForThree", 2, '3', 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyTrapSequence, MenuDuringRestartSetupMovesItsWriteAndItsChoiceIsDropped) {
  enum { kFirstRun, kRestarting, kNewRun } phase = kFirstRun;
  bool snapped = false, stopAsked = false;
  std::string row23;
  rig.probeEachPoll([&](long) {
    if (!trapOn()) return;
    if (phase == kFirstRun && c().passCount == 1) {
      phase = kRestarting;
      menuHere("2");
    } else if (phase == kRestarting && c().calcCount == 0 && cursorAt(17, 1)) {
      phase = kNewRun;  // drawFixedText has placed the cursor for the row-17 label
      menuHere("1");
    } else if (phase == kNewRun && !snapped) {
      snapped = true;
      row23 = row(23);
    } else if (phase == kNewRun && !stopAsked && c().passCount == 2) {
      stopAsked = true;
      menuHere("1");
    }
  });
  run();

  EXPECT_EQ(row23, "Filling into 256K memory block ...");
  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(c().passCount, 2) << "the 1 chosen during the setup did not exit";
}

TEST_F(KeyTrapSequence, MenuDuringExitSequenceTakesAChoiceAndTheProgramStillEnds) {
  rig.clock.set({1994, 7, 4, 23, 13, 29, 0});
  rig.clock.setStep(100 * 100);  // the run ends by itself after 864 passes
  bool shown = false;
  rig.probeEachPoll([&](long) {
    // Behind the exit's four blank rows, in front of its last placement.
    if (!shown && trapOn() && cursorAt(24, 1)) {
      shown = true;
      EXPECT_EQ(c().passCount, 864);
      menuHere("2");
    }
  });
  run();

  EXPECT_TRUE(shown);
  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(c().menuChoice, 2);
  EXPECT_EQ(row(20), kMenuRows[0]);
  EXPECT_EQ(row(21), kMenuRows[1]);
  EXPECT_EQ(row(22), kMenuRows[2]);
  EXPECT_EQ(row(23), "");
  EXPECT_TRUE(cursorAt(23, 1));
}

TEST_F(KeyTrapSequence, OneChosenAtMenuOnInformationScreenRestartsInsteadOfExiting) {
  enum { kFirstRun, kInfoChosen, kNewRun } phase = kFirstRun;
  std::string rowsAfterInfoMenu;
  bool stopAsked = false;
  rig.probeEachPoll([&](long) {
    if (!trapOn()) return;
    if (phase == kFirstRun && c().passCount == 1) {
      phase = kInfoChosen;
      menuHere("3");
    } else if (phase == kInfoChosen && cursorAt(21, 32)) {  // the information screen waits
      phase = kNewRun;
      menuHere("1x");  // 1 for the menu, x for the information screen's wait
    } else if (phase == kNewRun && rowsAfterInfoMenu.empty()) {
      rowsAfterInfoMenu = row(5) + "|" + row(20) + "|" + row(21);
    } else if (phase == kNewRun && !stopAsked && c().passCount == 2) {
      stopAsked = true;
      menuHere("1");
    }
  });
  run();

  const std::string infoRow5 = "KALDO is a system board burn-in program.  It is not designed to check what";
  EXPECT_EQ(rowsAfterInfoMenu, infoRow5 + "|" + std::string(kMenuRows[0]) + "|" + std::string(kMenuRows[1]));
  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(c().passCount, 2) << "the run restarted and ran until the later exit";
}

TEST_F(KeyTrapSequence, F10WhileMenuWaitsBringsItBackAfterOneStepAndTheLaterChoiceWins) {
  int menus = 0;
  bool wasInMenu = false, pressedAgain = false;
  double passCountAtSecondMenu = -1;
  rig.probeEachPoll([&](long) {
    const bool on = trapOn();
    const bool inMenu = rig.trap.state() == State::Suspended;
    if (inMenu && !wasInMenu && ++menus == 2) passCountAtSecondMenu = c().passCount;
    wasInMenu = inMenu;
    if (menus == 0 && on && c().calcCount == 16 && c().passCount == 0 && cursorAt(11, 1)) {
      ASSERT_TRUE(rig.trap.notePress());  // in front of the step that counts the pass; nothing typed yet
    } else if (menus == 1 && inMenu && !pressedAgain && cursorAt(23, 1) && row(22) == kMenuRows[2]) {
      pressedAgain = true;  // the menu has drawn its lines and is at its wait
      rig.pressF10();
      rig.pressChar('3');
      rig.pressChar('1');
    }
  });
  run();

  EXPECT_EQ(menus, 2);
  EXPECT_EQ(passCountAtSecondMenu, 1) << "the interrupted step ran between the two menus";
  EXPECT_EQ(rig.host.endStatus, 0) << "1 replaced 3";
  EXPECT_EQ(c().passCount, 1);
  EXPECT_EQ(row(5), "    Time End: 07-05-1994   23:15:09") << "the information screen never came";
}

}  // namespace
}  // namespace kaldo
