// The whole system without a terminal: the screen model, the poll word, the
// trap, the keyboard side, a fake clock and a host that records the end.
// A probe can run at every poll point, to bring up the menu in front of an
// exact step or to type keys at an exact moment.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/display.h"
#include "console/keyboard_side.h"
#include "console/poll_signals.h"
#include "console/steps.h"
#include "console/text_console.h"
#include "operator/key_trap.h"
#include "run/host.h"
#include "run/run_driver.h"
#include "support/fake_clock.h"

namespace kaldo {

class RecordingHost : public Host {
 public:
  void startKeyboard() override { ++keyboardStarts; }
  void endProgram(int status) override { endStatus = status; }
  void outOfMemory(std::string_view location) override { oomLocation = std::string(location); }

  int keyboardStarts = 0;
  int endStatus = -1;
  std::string oomLocation;
};

class CountingDisplay : public NullDisplay {
 public:
  void paint() override { ++paints; }
  int paints = 0;
};

struct TestRig {
  TextConsole console;
  PollSignals signals;
  CountingDisplay display;
  KeyTrap trap{signals, display};
  Steps steps{signals, trap, console};
  KeyboardSide keyboard{console.typeAhead(), signals, trap};
  FakeClock clock{ClockReading{1994, 7, 4, 23, 15, 9, 0}};
  RecordingHost host;

  // Types a key as the terminal would report it.
  void press(const KeyEvent& e) { keyboard.handle(e); }
  void pressChar(char c) { press(KeyEvent{Key::Char, static_cast<unsigned char>(c), 0, KeyAction::Press}); }
  void pressF10(std::uint8_t mods = 0) { press(KeyEvent{Key::F10, 0, mods, KeyAction::Press}); }
  // Brings up the menu at this poll point, with `keys` already typed for it;
  // false when the trap took no press.
  bool menuHere(std::string_view keys) {
    for (char k : keys) pressChar(k);
    return trap.notePress();
  }

  // Runs `probe` at every poll point with the number of that poll point (from 1).
  void probeEachPoll(std::function<void(long)> probe) {
    trap.setProbe([this, probe = std::move(probe)] { probe(++polls); });
  }
  long polls = 0;
};

}  // namespace kaldo
