/*
 * Checks which key chords ask for another virtual console and which stay with the program. Raw
 * scan codes pass through a decoder with the US keymap, and consoleSwitchTarget() then maps the
 * resulting events to console numbers. Both tests compare the ordered list of those numbers, so a
 * missing, extra or repeated switch fails alike.
 */
#include "platform/console_switch.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/console_keymap_linux.h"
#include "platform/scancode_decoder.h"

namespace kaldo {
namespace {

// The consoles asked for by the raw scan codes, in order, through the decoder
// the reader uses.
std::vector<int> targetsOf(std::initializer_list<int> scancodes) {
  UsKeymap keymap;
  // A new decoder per call, so Ctrl or Alt left held by one case cannot leak into the next.
  ScancodeDecoder decoder(keymap);
  std::string bytes;
  for (int b : scancodes) bytes.push_back(static_cast<char>(b));
  std::vector<KeyEvent> events;
  decoder.feed(bytes, events);
  std::vector<int> targets;
  // A target of 0 means that the event asks for no switch, so it is left out of the list.
  for (const KeyEvent& e : events)
    if (const int n = consoleSwitchTarget(e)) targets.push_back(n);
  return targets;
}

// A release is the key's code with the top bit set: letting go of Ctrl is 0x1D | 0x80 = 0x9D.
constexpr int kCtrl_ = 0x1D, kAlt_ = 0x38, kRelease = 0x80;
constexpr int kF1 = 0x3B, kF2 = 0x3C, kF9 = 0x43, kF10 = 0x44, kF11 = 0x57, kF12 = 0x58;

struct Case {
  const char* what;
  std::initializer_list<int> scancodes;
  std::vector<int> targets;
};

TEST(ConsoleSwitch, CtrlAltFunctionKeysNameTheirConsoles) {
  const Case cases[] = {
      {"Ctrl+Alt+F1", {kCtrl_, kAlt_, kF1, kF1 | kRelease}, {1}},
      {"Ctrl+Alt+F2", {kCtrl_, kAlt_, kF2}, {2}},
      {"Alt, then Ctrl, F9", {kAlt_, kCtrl_, kF9}, {9}},
      {"Ctrl+Alt+F11", {kCtrl_, kAlt_, kF11}, {11}},
      {"Ctrl+Alt+F12", {kCtrl_, kAlt_, kF12}, {12}},
      {"right Ctrl and right Alt (AltGr)", {0xE0, kCtrl_, 0xE0, kAlt_, kF2}, {2}},
      {"Shift held as well", {0x2A, kCtrl_, kAlt_, kF2}, {2}},
      {"two switches, Ctrl and Alt kept held", {kCtrl_, kAlt_, kF2, kF2 | kRelease, 0x3D}, {2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(targetsOf(c.scancodes), c.targets) << c.what;
}

TEST(ConsoleSwitch, EveryOtherKeyStaysTheProgramsOwn) {
  // In the held F2 case three presses arrive without a release, and just the first gives a target.
  const Case cases[] = {
      {"Ctrl+Alt+F10 is F10, the menu", {kCtrl_, kAlt_, kF10}, {}},
      {"F2 alone", {kF2}, {}},
      {"Alt+F2 (the translated console's switch)", {kAlt_, kF2}, {}},
      {"Ctrl+F2", {kCtrl_, kF2}, {}},
      {"Ctrl let go before F2", {kCtrl_, kAlt_, kCtrl_ | kRelease, kF2}, {}},
      {"a held F2 repeats no switch", {kCtrl_, kAlt_, kF2, kF2, kF2}, {2}},
      {"Ctrl+Alt+1 on the top row", {kCtrl_, kAlt_, 0x02}, {}},
      {"Ctrl+Alt+Del", {kCtrl_, kAlt_, 0xE0, 0x53}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(targetsOf(c.scancodes), c.targets) << c.what;
}

}  // namespace
}  // namespace kaldo
