// The keyboard side: where each key event goes (the trap, the hold, the
// printer switch or the type-ahead), as sequences of events and what they
// leave behind; and the type-ahead fed from another thread.
#include "console/keyboard_side.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "console/text_console.h"
#include "support/key_events.h"

namespace kaldo {
namespace {

// Stands in for the trap: taking presses or not, counting what it was given.
class FakeTrap : public PressSink {
 public:
  explicit FakeTrap(bool on) : on_(on) {}
  // Counts a press only when the trap is on, and the result tells the caller whether the press was
  // taken.
  bool notePress() override {
    if (on_) ++noted;
    return on_;
  }
  // Answers the same question without counting, so noted changes through notePress alone.
  bool taking() const override { return on_; }
  int noted = 0;

 private:
  bool on_;
};

// One sequence of events and the state expected once all of them are handled. The cases are
// brace-initialised by position, so a new field has to be added in the same place in each of them.
struct SideCase {
  const char* name;
  bool trapOn;
  std::vector<KeyEvent> events;
  bool holding;         // afterwards
  std::string typed;    // what pollKey then gives, key after key
  // How often the trap counted a press; during a hold the release of F10 counts too, as
  // F10ReleaseWithTrapOnIsNoted shows.
  int f10Noted;
  bool printerToggle;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SideCase; failures then print the name of the case instead of its raw bytes.
void PrintTo(const SideCase& k, std::ostream* os) { *os << k.name; }

class KeyboardSideRules : public ::testing::TestWithParam<SideCase> {};

TEST_P(KeyboardSideRules, EventsLeave) {
  const SideCase& k = GetParam();
  TextConsole console;
  PollSignals signals;
  FakeTrap trap(k.trapOn);
  // The console, signals and trap are declared before the side, so they are destroyed after it.
  KeyboardSide side(console.typeAhead(), signals, trap);
  for (const KeyEvent& e : k.events) side.handle(e);

  EXPECT_EQ(signals.isSet(PollSignals::kHold), k.holding);
  std::string typed;
  // Polls until an empty text comes, which drains the type-ahead. An extended key adds two bytes
  // to typed, so F1 after "a1" gives four bytes in all: a, 1, 0 and 59.
  for (KeyText t = console.pollKey(); !t.empty(); t = console.pollKey()) typed += t.view();
  EXPECT_EQ(typed, k.typed);
  EXPECT_EQ(trap.noted, k.f10Noted);
  EXPECT_EQ(signals.isSet(PollSignals::kPrinterToggle), k.printerToggle);
}

// The length is given because a string built from the bare literal would end at its leading zero
// byte. D is character 68, the code of F10.
const std::string kF10Text("\0D", 2);        // 0, 68
const std::string kCtrlPrintText("\0r", 2);  // 0, 114

// Each group starts from a fresh console with no hold. In a hold, the key that ends it is dropped
// and not typed: Pause, a, b leaves just "b". The last argument names the tests after the cases,
// so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    KeyboardSide, KeyboardSideRules,
    ::testing::Values(
        // Ordinary keys and F10.
        SideCase{"KeysEnterInOrder", false, {chr('a'), chr('1'), press(Key::F1)}, false, std::string("a1\0;", 4), 0,
                 false},
        SideCase{"F10WithTrapOffIsAnExtendedKey", false, {press(Key::F10)}, false, kF10Text, 0, false},
        SideCase{"F10InAnyShiftedFormGoesToTheTrap", true,
                 {press(Key::F10), press(Key::F10, kShift), press(Key::F10, kCtrl), press(Key::F10, kAlt)}, false, "",
                 4, false},
        SideCase{"ReleasesOutsideHoldCountAsNothing", true, {chrUp('a'), release(Key::F10), release(Key::Pause)},
                 false, "", 0, false},
        // Asking for a hold and releasing it.
        SideCase{"PauseAsksHold", false, {press(Key::Pause)}, true, "", 0, false},
        SideCase{"CtrlNumLockAsksHold", false, {press(Key::NumLock, kCtrl)}, true, "", 0, false},
        SideCase{"NumLockAloneIsNoHold", false, {press(Key::NumLock)}, false, "", 0, false},
        SideCase{"NextKeyReleasesAndIsDropped", false, {press(Key::Pause), chr('a'), chr('b')}, false, "b", 0, false},
        SideCase{"ExtendedKeyReleases", false, {press(Key::Pause), press(Key::Up)}, false, "", 0, false},
        SideCase{"ModifiersAndLocksKeepHold", false,
                 {press(Key::Pause), press(Key::Shift), press(Key::Ctrl), press(Key::Alt), press(Key::Insert),
                  press(Key::CapsLock), press(Key::NumLock), press(Key::ScrollLock)},
                 true, "", 0, false},
        SideCase{"PauseAgainReleases", false, {press(Key::Pause), press(Key::Pause)}, false, "", 0, false},
        SideCase{"CtrlBreakReleaseEndsHold", false, {press(Key::Pause), release(Key::Pause, kCtrl)}, false, "", 0,
                 false},
        SideCase{"F10WithTrapOnIsNotedNotARelease", true, {press(Key::Pause), press(Key::F10)}, true, "", 1, false},
        SideCase{"F10ReleaseWithTrapOnIsNoted", true, {press(Key::Pause), release(Key::F10)}, true, "", 1, false},
        SideCase{"F10WithTrapOffReleases", false, {press(Key::Pause), press(Key::F10)}, false, "", 0, false},
        SideCase{"ReleaseOfAKeyReleases", false, {press(Key::Pause), chrUp('a')}, false, "", 0, false},
        SideCase{"PauseKeysOwnReleaseKeepsHold", false, {press(Key::Pause), release(Key::Pause)}, true, "", 0,
                 false},
        SideCase{"ModifierReleasesKeepHold", false,
                 {press(Key::NumLock, kCtrl), release(Key::Ctrl), release(Key::NumLock), release(Key::Shift)}, true,
                 "", 0, false},
        // Break: dropped, ends a hold, nothing else.
        SideCase{"CtrlBreakIsDropped", false, {press(Key::Break, kCtrl), chr('a')}, false, "a", 0, false},
        SideCase{"CtrlPauseIsBreak", false, {press(Key::Pause, kCtrl)}, false, "", 0, false},
        SideCase{"CtrlBreakEndsHold", false, {press(Key::Pause), press(Key::Break, kCtrl), chr('a')}, false, "a", 0,
                 false},
        SideCase{"CtrlPauseEndsHold", false, {press(Key::Pause), press(Key::Pause, kCtrl)}, false, "", 0, false},
        SideCase{"CtrlScrollLockEndsHold", false, {press(Key::Pause), press(Key::ScrollLock, kCtrl)}, false, "", 0,
                 false},
        // The printer switch.
        SideCase{"CtrlPrintScreenSwitchesPrinterAndIsAKey", false, {press(Key::PrintScreen, kCtrl)}, false,
                 kCtrlPrintText, 0, true},
        SideCase{"PrintScreenAloneIsNothing", false, {press(Key::PrintScreen)}, false, "", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// One thread types while the run's thread polls: nothing lost, nothing reordered.
TEST(KeyboardSideThread, TenThousandKeysArriveInOrder) {
  constexpr int kKeys = 10000;
  TextConsole console;
  PollSignals signals;
  FakeTrap trap(true);
  KeyboardSide side(console.typeAhead(), signals, trap);
  // Codes cycle through 1 to 255: key 254 is 255 and key 255 is 1 again. Zero is left out because
  // it would come back as an extended text, not as a character.
  const auto codeOf = [](int i) { return static_cast<unsigned char>(1 + i % 255); };

  std::thread reader([&] {
    for (int i = 0; i < kKeys; ++i) {
      // A full type-ahead drops keys, as a PC's buffer does; stay below its depth.
      if (i % 32 == 0)
        while (!console.typeAhead().empty()) std::this_thread::yield();
      // The type-ahead was empty at the last multiple of 32, so at most 32 keys can be waiting
      // after this call.
      side.handle(KeyEvent{Key::Char, codeOf(i), 0, KeyAction::Press});
    }
  });
  int got = 0;
  bool inOrder = true;
  while (got < kKeys) {
    // Read before the poll, and the order matters: a key that arrives between an empty poll and
    // the wait has then already moved the count past seen. Read after the poll, the count would
    // include that key and the wait could sleep while it lies unread.
    const auto seen = signals.wakeCount();
    const KeyText key = console.pollKey();
    if (key.empty()) {
      signals.waitPast(seen);
      continue;
    }
    // A wrong key is only remembered. Leaving the loop here would stop the draining, the reader
    // would spin waiting for an empty type-ahead, and the join would never return.
    if (key != KeyText::character(codeOf(got))) inOrder = false;
    ++got;
  }
  // The reader uses this function's locals by reference, so it must finish before they go out of
  // scope.
  reader.join();
  EXPECT_TRUE(inOrder);
  // Nothing may be left after the expected count, which rules out a key delivered twice.
  EXPECT_TRUE(console.pollKey().empty());
}

}  // namespace
}  // namespace kaldo
