#include "console/key_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kaldo {
namespace {

KeyEvent key(Key k, std::uint8_t mods = 0, KeyAction action = KeyAction::Press) {
  KeyEvent e;
  e.key = k;
  e.mods = mods;
  e.action = action;
  return e;
}
KeyEvent chr(std::uint32_t ch, std::uint8_t mods = 0) {
  KeyEvent e = key(Key::Char, mods);
  e.ch = ch;
  return e;
}

KeyText ext(std::uint8_t code) { return KeyText::extended(code); }
KeyText one(std::uint8_t code) { return KeyText::character(code); }
const KeyText kNone{};

struct TextCase {
  const char* what;
  KeyEvent event;
  KeyText text;
};

void checkTable(const std::vector<TextCase>& table) {
  for (const TextCase& c : table) {
    SCOPED_TRACE(c.what);
    const KeyText got = keyTextOf(c.event);
    EXPECT_EQ(got.length, c.text.length);
    EXPECT_EQ(std::string(got.view()), std::string(c.text.view()));
  }
}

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
  for (std::uint32_t c = 1; c <= 255; ++c) {
    const KeyText t = keyTextOf(chr(c));
    ASSERT_EQ(t.length, 1) << c;
    EXPECT_EQ(static_cast<unsigned char>(t.chars[0]), c);
  }
}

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
    EXPECT_TRUE((code >= 16 && code <= 25) || (code >= 30 && code <= 38) || (code >= 44 && code <= 50)) << c;
    codes.insert(code);
  }
  EXPECT_EQ(codes.size(), 26u);
}

TEST(KeyText, NamedCharacterKeys) {
  checkTable({
      {"Enter", key(Key::Enter), one(13)},
      {"keypad Enter", key(Key::KeypadEnter), one(13)},
      {"Shift+Enter", key(Key::Enter, kShift), one(13)},
      {"Ctrl+Enter is a line feed", key(Key::Enter, kCtrl), one(10)},
      {"Alt+Enter", key(Key::Enter, kAlt), kNone},
      {"Esc", key(Key::Esc), one(27)},
      {"Alt+Esc", key(Key::Esc, kAlt), kNone},
      {"Tab", key(Key::Tab), one(9)},
      {"Shift+Tab", key(Key::Tab, kShift), ext(15)},
      {"Ctrl+Tab", key(Key::Tab, kCtrl), kNone},
      {"Alt+Tab", key(Key::Tab, kAlt), kNone},
      {"Backspace", key(Key::Backspace), one(8)},
      {"Ctrl+Backspace", key(Key::Backspace, kCtrl), one(127)},
      {"Alt+Backspace", key(Key::Backspace, kAlt), kNone},
  });
}

TEST(KeyText, FunctionKeys) {
  checkTable({
      {"F1", key(Key::F1), ext(59)},
      {"F10", key(Key::F10), ext(68)},
      {"Shift+F1", key(Key::F1, kShift), ext(84)},
      {"Shift+F10", key(Key::F10, kShift), ext(93)},
      {"Ctrl+F1", key(Key::F1, kCtrl), ext(94)},
      {"Ctrl+F10", key(Key::F10, kCtrl), ext(103)},
      {"Alt+F1", key(Key::F1, kAlt), ext(104)},
      {"Alt+F10", key(Key::F10, kAlt), ext(113)},
      {"F11", key(Key::F11), ext(133)},
      {"F12", key(Key::F12), ext(134)},
      {"Shift+F11", key(Key::F11, kShift), ext(135)},
      {"Shift+F12", key(Key::F12, kShift), ext(136)},
      {"Ctrl+F11", key(Key::F11, kCtrl), ext(137)},
      {"Ctrl+F12", key(Key::F12, kCtrl), ext(138)},
      {"Alt+F11", key(Key::F11, kAlt), ext(139)},
      {"Alt+F12", key(Key::F12, kAlt), ext(140)},
      {"Ctrl+Shift+F10: Ctrl wins", key(Key::F10, kCtrl | kShift), ext(103)},
      {"Ctrl+Alt+F10: Alt wins", key(Key::F10, kCtrl | kAlt), ext(113)},
      {"Alt+Shift+F12: Alt wins", key(Key::F12, kAlt | kShift), ext(140)},
      {"F10 repeat", key(Key::F10, 0, KeyAction::Repeat), ext(68)},
  });
}

TEST(KeyText, CursorKeys) {
  checkTable({
      {"Home", key(Key::Home), ext(71)},
      {"Up", key(Key::Up), ext(72)},
      {"PgUp", key(Key::PageUp), ext(73)},
      {"Left", key(Key::Left), ext(75)},
      {"Right", key(Key::Right), ext(77)},
      {"End", key(Key::End), ext(79)},
      {"Down", key(Key::Down), ext(80)},
      {"PgDn", key(Key::PageDown), ext(81)},
      {"Ins", key(Key::Insert), ext(82)},
      {"Del", key(Key::Delete), ext(83)},
      {"Shift+Home", key(Key::Home, kShift), ext(71)},
      {"Ctrl+Left", key(Key::Left, kCtrl), ext(115)},
      {"Ctrl+Right", key(Key::Right, kCtrl), ext(116)},
      {"Ctrl+End", key(Key::End, kCtrl), ext(117)},
      {"Ctrl+PgDn", key(Key::PageDown, kCtrl), ext(118)},
      {"Ctrl+Home", key(Key::Home, kCtrl), ext(119)},
      {"Ctrl+PgUp", key(Key::PageUp, kCtrl), ext(132)},
      {"Ctrl+Shift+Left", key(Key::Left, kCtrl | kShift), ext(115)},
      {"Ctrl+Up", key(Key::Up, kCtrl), kNone},
      {"Ctrl+Del", key(Key::Delete, kCtrl), kNone},
      {"Alt+Left", key(Key::Left, kAlt), kNone},
      {"Ctrl+Alt+Home", key(Key::Home, kCtrl | kAlt), kNone},
  });
}

TEST(KeyText, KeysWithoutText) {
  checkTable({
      {"Print Screen", key(Key::PrintScreen), kNone},
      {"Ctrl+Print Screen", key(Key::PrintScreen, kCtrl), ext(114)},
      {"Alt+Print Screen", key(Key::PrintScreen, kAlt), kNone},
      {"Pause", key(Key::Pause), kNone},
      {"Ctrl+Pause", key(Key::Pause, kCtrl), kNone},
      {"Break", key(Key::Break, kCtrl), kNone},
      {"Shift alone", key(Key::Shift), kNone},
      {"Ctrl alone", key(Key::Ctrl), kNone},
      {"Alt alone", key(Key::Alt), kNone},
      {"Caps Lock", key(Key::CapsLock), kNone},
      {"Num Lock", key(Key::NumLock), kNone},
      {"Scroll Lock", key(Key::ScrollLock), kNone},
      {"unnamed key", key(Key::Other), kNone},
  });
}

TEST(KeyText, ReleasesHaveNoText) {
  for (int k = static_cast<int>(Key::Char); k <= static_cast<int>(Key::Other); ++k) {
    KeyEvent e = key(static_cast<Key>(k), 0, KeyAction::Release);
    e.ch = 'a';
    EXPECT_TRUE(keyTextOf(e).empty()) << k;
  }
}

}  // namespace
}  // namespace kaldo
