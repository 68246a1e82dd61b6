/*
 * Checks keyTextOf, which turns a key event into no text, one character, or a two-byte extended
 * text whose second byte is a code. Most tests are tables of events and expected texts that run
 * through checkTable, with events made by chr and press and expectations by ext, one and kNone.
 * Three loops cover whole ranges instead: the nonzero bytes, the letters with Alt, and the release
 * of each key. The tests share only constants, so their order doesn't matter.
 */
#include "console/key_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/key_events.h"

namespace kaldo {
namespace {

KeyText ext(std::uint8_t code) { return KeyText::extended(code); }
KeyText one(std::uint8_t code) { return KeyText::character(code); }
const KeyText kNone{};

struct TextCase {
  const char* what;
  KeyEvent event;
  KeyText text;
};

// Uses EXPECT, so one wrong row doesn't hide the rows after it, and the trace names the row that
// failed. The views are copied into strings with their length, so the zero byte that leads an
// extended text doesn't cut the comparison short.
void checkTable(const std::vector<TextCase>& table) {
  for (const TextCase& c : table) {
    SCOPED_TRACE(c.what);
    const KeyText got = keyTextOf(c.event);
    EXPECT_EQ(got.length, c.text.length);
    EXPECT_EQ(std::string(got.view()), std::string(c.text.view()));
  }
}

// A character from 1 to 255 is its own text, and the Ctrl flag changes nothing because the event
// already carries the control code, such as 3 for Ctrl+C. Zero can't be a text of one character,
// so it becomes extended code 3, and 256 no longer fits a byte and gives nothing.
TEST(KeyText, Characters) {
  checkTable({
      {"digit", chr('1'), one('1')},
      {"letter", chr('a'), one('a')},
      {"capital", chr('A', kShift), one('A')},
      {"Ctrl+C", chr(3), one(3)},
      {"Ctrl+C from a terminal that reports Ctrl", chr(3, kCtrl), one(3)},
      {"Ctrl+\\", chr(28), one(28)},
      {"Ctrl+2 is extended", chr(0), ext(3)},
      {"Ctrl+2 with Ctrl reported", chr(0, kCtrl), ext(3)},
      {"byte 255", chr(255), one(255)},
      {"beyond a byte", chr(256), kNone},
  });
}

TEST(KeyText, EveryNonZeroByteIsItself) {
  // The counter is wider than a byte, since an 8-bit one would wrap from 255 to 0 and the loop
  // would not end.
  for (std::uint32_t c = 1; c <= 255; ++c) {
    const KeyText t = keyTextOf(chr(c));
    ASSERT_EQ(t.length, 1) << c;
    // The cast matters where char is signed: byte 255 would otherwise compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(t.chars[0]), c);
  }
}

// With Alt the code follows the place of the key on the keyboard, not the alphabet: Q to P count
// from 16, A to L from 30, Z to M from 44. Digits run 1 to 9 from 120, with 0 after 9 at 129.
// Shift makes no difference, and adding Ctrl removes the text.
TEST(KeyText, AltWithCharacters) {
  checkTable({
      {"Alt+Q", chr('q', kAlt), ext(16)},
      {"Alt+P", chr('p', kAlt), ext(25)},
      {"Alt+A", chr('a', kAlt), ext(30)},
      {"Alt+L", chr('l', kAlt), ext(38)},
      {"Alt+Z", chr('z', kAlt), ext(44)},
      {"Alt+M", chr('m', kAlt), ext(50)},
      {"Alt+Shift+A", chr('A', kAlt | kShift), ext(30)},
      {"Alt+1", chr('1', kAlt), ext(120)},
      {"Alt+9", chr('9', kAlt), ext(128)},
      {"Alt+0", chr('0', kAlt), ext(129)},
      {"Alt+minus", chr('-', kAlt), ext(130)},
      {"Alt+equals", chr('=', kAlt), ext(131)},
      {"Alt+[", chr('[', kAlt), kNone},
      {"Alt+;", chr(';', kAlt), kNone},
      {"Alt+space", chr(' ', kAlt), kNone},
      {"Ctrl+Alt+A", chr(1, kAlt | kCtrl), kNone},
      {"Alt with a Latin-1 character", chr(0xE1, kAlt), kNone},
  });
}

// The three letter rows give 26 distinct codes; a slip in a row would collide or leave the range.
TEST(KeyText, AltLettersAreDistinct) {
  std::set<int> codes;
  for (char c = 'a'; c <= 'z'; ++c) {
    const KeyText t = keyTextOf(chr(static_cast<std::uint32_t>(c), kAlt));
    ASSERT_EQ(t.length, 2) << c;
    const int code = static_cast<unsigned char>(t.chars[1]);
    // The ranges hold 10, 9 and 7 codes, 26 together, so 26 distinct codes within them leave no
    // gap.
    EXPECT_TRUE((code >= 16 && code <= 25) || (code >= 30 && code <= 38) || (code >= 44 && code <= 50)) << c;
    codes.insert(code);
  }
  EXPECT_EQ(codes.size(), 26u);
}

TEST(KeyText, NamedCharacterKeys) {
  checkTable({
      {"Enter", press(Key::Enter), one(13)},
      {"keypad Enter", press(Key::KeypadEnter), one(13)},
      {"Shift+Enter", press(Key::Enter, kShift), one(13)},
      {"Ctrl+Enter is a line feed", press(Key::Enter, kCtrl), one(10)},
      {"Alt+Enter", press(Key::Enter, kAlt), kNone},
      {"Esc", press(Key::Esc), one(27)},
      {"Alt+Esc", press(Key::Esc, kAlt), kNone},
      {"Tab", press(Key::Tab), one(9)},
      {"Shift+Tab", press(Key::Tab, kShift), ext(15)},
      {"Ctrl+Tab", press(Key::Tab, kCtrl), kNone},
      {"Alt+Tab", press(Key::Tab, kAlt), kNone},
      {"Backspace", press(Key::Backspace), one(8)},
      {"Ctrl+Backspace", press(Key::Backspace, kCtrl), one(127)},
      {"Alt+Backspace", press(Key::Backspace, kAlt), kNone},
  });
}

// F1 to F10 form one run of ten codes per modifier, so Ctrl+F10 is 94 + 9 = 103. F11 and F12 have
// pairs of their own from 133 on. When modifiers are combined, Alt goes before Ctrl and Ctrl
// before Shift.
TEST(KeyText, FunctionKeys) {
  checkTable({
      {"F1", press(Key::F1), ext(59)},
      {"F10", press(Key::F10), ext(68)},
      {"Shift+F1", press(Key::F1, kShift), ext(84)},
      {"Shift+F10", press(Key::F10, kShift), ext(93)},
      {"Ctrl+F1", press(Key::F1, kCtrl), ext(94)},
      {"Ctrl+F10", press(Key::F10, kCtrl), ext(103)},
      {"Alt+F1", press(Key::F1, kAlt), ext(104)},
      {"Alt+F10", press(Key::F10, kAlt), ext(113)},
      {"F11", press(Key::F11), ext(133)},
      {"F12", press(Key::F12), ext(134)},
      {"Shift+F11", press(Key::F11, kShift), ext(135)},
      {"Shift+F12", press(Key::F12, kShift), ext(136)},
      {"Ctrl+F11", press(Key::F11, kCtrl), ext(137)},
      {"Ctrl+F12", press(Key::F12, kCtrl), ext(138)},
      {"Alt+F11", press(Key::F11, kAlt), ext(139)},
      {"Alt+F12", press(Key::F12, kAlt), ext(140)},
      {"Ctrl+Shift+F10: Ctrl wins", press(Key::F10, kCtrl | kShift), ext(103)},
      {"Ctrl+Alt+F10: Alt wins", press(Key::F10, kCtrl | kAlt), ext(113)},
      {"Alt+Shift+F12: Alt wins", press(Key::F12, kAlt | kShift), ext(140)},
      {"F10 repeat", press(Key::F10, 0, KeyAction::Repeat), ext(68)},
  });
}

// Shift leaves the plain code as it is, while Ctrl has separate codes for some keys and no text
// for others, such as Up and Delete.
TEST(KeyText, CursorKeys) {
  checkTable({
      {"Home", press(Key::Home), ext(71)},
      {"Up", press(Key::Up), ext(72)},
      {"PgUp", press(Key::PageUp), ext(73)},
      {"Left", press(Key::Left), ext(75)},
      {"Right", press(Key::Right), ext(77)},
      {"End", press(Key::End), ext(79)},
      {"Down", press(Key::Down), ext(80)},
      {"PgDn", press(Key::PageDown), ext(81)},
      {"Ins", press(Key::Insert), ext(82)},
      {"Del", press(Key::Delete), ext(83)},
      {"Shift+Home", press(Key::Home, kShift), ext(71)},
      {"Ctrl+Left", press(Key::Left, kCtrl), ext(115)},
      {"Ctrl+Right", press(Key::Right, kCtrl), ext(116)},
      {"Ctrl+End", press(Key::End, kCtrl), ext(117)},
      {"Ctrl+PgDn", press(Key::PageDown, kCtrl), ext(118)},
      {"Ctrl+Home", press(Key::Home, kCtrl), ext(119)},
      {"Ctrl+PgUp", press(Key::PageUp, kCtrl), ext(132)},
      {"Ctrl+Shift+Left", press(Key::Left, kCtrl | kShift), ext(115)},
      {"Ctrl+Up", press(Key::Up, kCtrl), kNone},
      {"Ctrl+Del", press(Key::Delete, kCtrl), kNone},
      {"Alt+Left", press(Key::Left, kAlt), kNone},
      {"Ctrl+Alt+Home", press(Key::Home, kCtrl | kAlt), kNone},
  });
}

TEST(KeyText, KeysWithoutText) {
  checkTable({
      {"Print Screen", press(Key::PrintScreen), kNone},
      {"Ctrl+Print Screen", press(Key::PrintScreen, kCtrl), ext(114)},
      {"Alt+Print Screen", press(Key::PrintScreen, kAlt), kNone},
      {"Pause", press(Key::Pause), kNone},
      {"Ctrl+Pause", press(Key::Pause, kCtrl), kNone},
      {"Break", press(Key::Break, kCtrl), kNone},
      {"Shift alone", press(Key::Shift), kNone},
      {"Ctrl alone", press(Key::Ctrl), kNone},
      {"Alt alone", press(Key::Alt), kNone},
      {"Caps Lock", press(Key::CapsLock), kNone},
      {"Num Lock", press(Key::NumLock), kNone},
      {"Scroll Lock", press(Key::ScrollLock), kNone},
      {"unnamed key", press(Key::Other), kNone},
  });
}

TEST(KeyText, ReleasesHaveNoText) {
  // Walks the enumeration by number, so Char has to stay its first member and Other its last for
  // every key to be covered.
  for (int k = static_cast<int>(Key::Char); k <= static_cast<int>(Key::Other); ++k) {
    KeyEvent e = release(static_cast<Key>(k));
    // Gives the event a printable character, so that only its being a release can explain an empty
    // text.
    e.ch = 'a';
    EXPECT_TRUE(keyTextOf(e).empty()) << k;
  }
}

}  // namespace
}  // namespace kaldo
