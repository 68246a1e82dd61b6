/*
 * Checks how KeyDecoder turns terminal bytes into key events. Tables of bytes and expected events,
 * grouped by terminal, run through it whole, cut in two and byte by byte, which shows that the
 * events do not depend on how the bytes arrive. feed() takes bytes and may hold an unfinished
 * prefix; flush() settles that prefix once its wait is over. The time is an argument to both, so
 * the tests can place a call exactly at the edge of the wait without sleeping. The remaining tests
 * cover the limit on held bytes, the kitty flags and the focus reports.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/key_events.h"

namespace kaldo {

namespace {

// Must lie beyond the timeout counted from the last byte of the longest row, including the
// byte-by-byte run, where the clock passes 1000.
constexpr std::int64_t kLater = 1'000'000;  // long after any wait

struct DecodeCase {
  const char* what;
  // The complete input of one row; the expected events include what a late flush still brings out.
  std::string bytes;
  std::vector<KeyEvent> events;
};

// The introducer of a control sequence, Esc [, before its parameters and final byte.
std::string csi(const std::string& body) { return "\x1b[" + body; }
// The other introducer, Esc O, which terminals use for F1 to F4 and for the application modes of
// the cursor keys and keypad.
std::string ss3(const std::string& body) { return "\x1bO" + body; }

// The second parameter is 1 plus a sum of modifier bits: Shift 1, Alt 2, Ctrl 4, Meta 8. So 6 is 1
// + 1 + 4, Ctrl+Shift, and 9 is Meta alone, which gives a plain key. In the 8-bit meta rows Alt
// adds 0x80 to the character: C3 A1 is U+00E1, which is 'a' (0x61) plus 0x80. Literals such as
// "\x1b" "a" are split because 'a' would otherwise be read as another hex digit.
const std::vector<DecodeCase> kXterm = {
    {"F10", csi("21~"), {press(Key::F10)}},
    {"Shift+F10", csi("21;2~"), {press(Key::F10, kShift)}},
    {"Ctrl+F10", csi("21;5~"), {press(Key::F10, kCtrl)}},
    {"Alt+F10", csi("21;3~"), {press(Key::F10, kAlt)}},
    {"Ctrl+Shift+F10", csi("21;6~"), {press(Key::F10, kCtrl | kShift)}},
    {"Meta bit ignored", csi("21;9~"), {press(Key::F10)}},
    {"F1..F4", ss3("P") + ss3("Q") + ss3("R") + ss3("S"),
     {press(Key::F1), press(Key::F2), press(Key::F3), press(Key::F4)}},
    {"Shift+F1, Ctrl+F3", csi("1;2P") + csi("1;5R"), {press(Key::F1, kShift), press(Key::F3, kCtrl)}},
    {"F5..F9", csi("15~") + csi("17~") + csi("18~") + csi("19~") + csi("20~"),
     {press(Key::F5), press(Key::F6), press(Key::F7), press(Key::F8), press(Key::F9)}},
    {"F11, F12", csi("23~") + csi("24~"), {press(Key::F11), press(Key::F12)}},
    {"cursor keys", csi("A") + csi("B") + csi("C") + csi("D") + csi("H") + csi("F"),
     {press(Key::Up), press(Key::Down), press(Key::Right), press(Key::Left), press(Key::Home), press(Key::End)}},
    {"application cursor keys", ss3("A") + ss3("D") + ss3("H") + ss3("F"),
     {press(Key::Up), press(Key::Left), press(Key::Home), press(Key::End)}},
    {"editing keys", csi("5~") + csi("6~") + csi("2~") + csi("3~"),
     {press(Key::PageUp), press(Key::PageDown), press(Key::Insert), press(Key::Delete)}},
    {"Ctrl+Left, Ctrl+Home, Ctrl+Up, Alt+Right, Ctrl+PgUp",
     csi("1;5D") + csi("1;5H") + csi("1;5A") + csi("1;3C") + csi("5;5~"),
     {press(Key::Left, kCtrl), press(Key::Home, kCtrl), press(Key::Up, kCtrl), press(Key::Right, kAlt),
      press(Key::PageUp, kCtrl)}},
    {"Shift+Tab", csi("Z"), {press(Key::Tab, kShift)}},
    {"Ctrl+C, S, Q, Z, \\, 2", bytes({0x03, 0x13, 0x11, 0x1a, 0x1c, 0x00}),
     {chr(3), chr(19), chr(17), chr(26), chr(28), chr(0)}},
    {"8-bit meta as UTF-8: Alt+a, Alt+1, Alt+minus", bytes({0xc3, 0xa1, 0xc2, 0xb1, 0xc2, 0xad}),
     {chr('a', kAlt), chr('1', kAlt), chr('-', kAlt)}},
    {"8-bit meta: Alt+Enter, Alt+Ctrl+A", bytes({0xc2, 0x8d, 0xc2, 0x81}), {press(Key::Enter, kAlt), chr(1, kAlt)}},
    {"character above U+00FF", "\xe2\x82\xac", {press(Key::Other)}},
    {"four-byte character", "\xf0\x9f\x98\x80", {press(Key::Other)}},
    {"metaSendsEscape Alt+a", "\x1b" "a", {chr('a', kAlt)}},
    {"Enter, Backspace, Tab, Esc", "\r\x7f\t\x1b", {press(Key::Enter), press(Key::Backspace), press(Key::Tab), press(Key::Esc)}},
    {"Esc then Enter is Alt+Enter", "\x1b\r", {press(Key::Enter, kAlt)}},
    {"lone Esc", "\x1b", {press(Key::Esc)}},
    {"Ctrl+H", "\x08", {press(Key::Backspace)}},
    {"printable", "a Z~", {chr('a'), chr(' '), chr('Z'), chr('~')}},
    {"modifyOtherKeys Ctrl+Shift+A", csi("27;6;65~"), {chr(1, kCtrl | kShift)}},
};

// Here Alt arrives as an Esc before the key, so a prefix can itself be a key. In Esc Esc Esc the
// first two bytes pair up as Alt+Esc, and the third stands alone once the wait is over. A line
// feed is the keypad's Enter, whereas a carriage return is the main one.
const std::vector<DecodeCase> kTmux = {
    {"Home, End", csi("1~") + csi("4~"), {press(Key::Home), press(Key::End)}},
    {"Alt+a, Alt+1, Alt+=", "\x1b" "a\x1b" "1\x1b=", {chr('a', kAlt), chr('1', kAlt), chr('=', kAlt)}},
    {"Alt+Backspace", "\x1b\x7f", {press(Key::Backspace, kAlt)}},
    {"keypad Enter", "\n", {press(Key::KeypadEnter)}},
    {"Alt+Shift+O (Esc O, then nothing)", "\x1bO", {chr('O', kAlt)}},
    {"Alt+[ (Esc [, then nothing)", "\x1b[", {chr('[', kAlt)}},
    {"Esc Esc is Alt+Esc", "\x1b\x1b", {press(Key::Esc, kAlt)}},
    {"Esc Esc Esc", "\x1b\x1b\x1b", {press(Key::Esc, kAlt), press(Key::Esc)}},
    {"Esc Esc a", "\x1b\x1b" "a", {press(Key::Esc, kAlt), chr('a')}},
};

// The final byte carries the modifier: $ is Shift, ^ is Ctrl and @ is both. Numbers 25 to 34
// already imply Shift, so 34^ adds Ctrl to Shift+F10. The keypad letters after Esc O are the
// character plus 0x40: 'q' is 0x71, which gives 0x31, '1'.
const std::vector<DecodeCase> kRxvt = {
    {"Home, End", csi("7~") + csi("8~"), {press(Key::Home), press(Key::End)}},
    {"F1", csi("11~"), {press(Key::F1)}},
    {"Shift/Ctrl/Ctrl+Shift F10", csi("21$") + csi("21^") + csi("21@"),
     {press(Key::F10, kShift), press(Key::F10, kCtrl), press(Key::F10, kCtrl | kShift)}},
    {"Shift+F11, Ctrl+F12", csi("23$") + csi("24^"), {press(Key::F11, kShift), press(Key::F12, kCtrl)}},
    {"Shift+F3, Ctrl+Shift+F10", csi("25~") + csi("34^"), {press(Key::F3, kShift), press(Key::F10, kCtrl | kShift)}},
    {"Ctrl+Home, Shift+Del", csi("7^") + csi("3$"), {press(Key::Home, kCtrl), press(Key::Delete, kShift)}},
    {"Shift+Up, Ctrl+Left", csi("a") + ss3("d"), {press(Key::Up, kShift), press(Key::Left, kCtrl)}},
    {"Alt+F10 (Esc before the sequence)", "\x1b" + csi("21~"), {press(Key::F10, kAlt)}},
    {"keypad Enter, keypad 1, keypad *", ss3("M") + ss3("q") + ss3("j"),
     {press(Key::KeypadEnter), chr('1'), chr('*')}},
};

// F1 to F5 have a second [ after the introducer, so the decoder must not take that [ for a final
// byte. 23~ is sent for both F11 and Shift+F1; the bytes cannot tell them apart, and F11 is the
// reading kept.
const std::vector<DecodeCase> kLinuxConsole = {
    {"F1..F5", csi("[A") + csi("[B") + csi("[C") + csi("[D") + csi("[E"),
     {press(Key::F1), press(Key::F2), press(Key::F3), press(Key::F4), press(Key::F5)}},
    {"F10, Shift+F10", csi("21~") + csi("34~"), {press(Key::F10), press(Key::F10, kShift)}},
    {"Shift+F1 reads as F11, Shift+F3..F9",
     csi("23~") + csi("25~") + csi("26~") + csi("28~") + csi("29~") + csi("31~") + csi("32~") + csi("33~"),
     {press(Key::F11), press(Key::F3, kShift), press(Key::F4, kShift), press(Key::F5, kShift), press(Key::F6, kShift),
      press(Key::F7, kShift), press(Key::F8, kShift), press(Key::F9, kShift)}},
    {"Pause", csi("P"), {press(Key::Pause)}},
    {"Print Screen byte is Ctrl+\\", "\x1c", {chr(28)}},
    {"Home, End, Ins", csi("1~") + csi("4~") + csi("2~"), {press(Key::Home), press(Key::End), press(Key::Insert)}},
};

// A field may carry the event type after a colon: 1 press, 2 repeat, 3 release, with press as the
// default. Caps Lock and Num Lock add 64 and 128 to the modifier sum, so 133 is 1 + 4 + 128, Ctrl
// with Num Lock on, and 65 makes 'a' an 'A' without reporting Shift. In 51:35 the second number is
// the shifted character and takes precedence. The last two rows decode the same CSI P differently,
// depending on the flags reply before it.
const std::vector<DecodeCase> kKitty = {
    // without the keyboard protocol
    {"Pause, Ctrl+Pause", csi("57362u") + csi("57362;5u"), {press(Key::Pause), press(Key::Pause, kCtrl)}},
    {"Print Screen, Ctrl+Print Screen", csi("57361u") + csi("57361;5u"),
     {press(Key::PrintScreen), press(Key::PrintScreen, kCtrl)}},
    // flags 11: press, repeat and release
    {"F10 release", csi("21;1:3~"), {release(Key::F10)}},
    {"F10 held", csi("21~") + csi("21;1:2~") + csi("21;1:3~"),
     {press(Key::F10), repeat(Key::F10), release(Key::F10)}},
    {"Shift+F10 press", csi("57441u") + csi("21;2~"), {press(Key::Shift), press(Key::F10, kShift)}},
    {"Shift+F10 release", csi("57441;2:3u") + csi("21;1:3~"), {release(Key::Shift, kShift), release(Key::F10)}},
    {"Ctrl+Pause press, Pause release", csi("57442u") + csi("57362;5u") + csi("57362;1:3u"),
     {press(Key::Ctrl), press(Key::Pause, kCtrl), release(Key::Pause)}},
    {"Ctrl+Num Lock with Num Lock on", csi("57442;129u") + csi("57360;133u") + csi("57360;129:3u"),
     {press(Key::Ctrl), press(Key::NumLock, kCtrl), release(Key::NumLock)}},
    {"Caps Lock, Scroll Lock, right Shift/Ctrl/Alt",
     csi("57358u") + csi("57359u") + csi("57447u") + csi("57448u") + csi("57449;3u"),
     {press(Key::CapsLock), press(Key::ScrollLock), press(Key::Shift), press(Key::Ctrl), press(Key::Alt, kAlt)}},
    {"a press and release", csi("97u") + csi("97;1:3u"), {chr('a'), chr('a', 0, KeyAction::Release)}},
    {"Ctrl+C", csi("57442u") + csi("99;5u"), {press(Key::Ctrl), chr(3, kCtrl)}},
    {"Esc, Enter, Tab, Backspace, Insert", csi("27u") + csi("13u") + csi("9u") + csi("127u") + csi("2~"),
     {press(Key::Esc), press(Key::Enter), press(Key::Tab), press(Key::Backspace), press(Key::Insert)}},
    {"Shift+a, Shift+1, shifted key given", csi("97;2u") + csi("49;2u") + csi("51:35;2u"),
     {chr('A', kShift), chr('!', kShift), chr('#', kShift)}},
    {"Caps Lock on", csi("97;65u"), {chr('A')}},
    {"Ctrl+2, Alt+a, Ctrl+Alt+a", csi("50;5u") + csi("97;3u") + csi("97;7u"),
     {chr(0, kCtrl), chr('a', kAlt), chr(1, kCtrl | kAlt)}},
    {"Shift+Tab", csi("9;2u"), {press(Key::Tab, kShift)}},
    {"keypad Enter, 0, Left", csi("57414u") + csi("57399u") + csi("57417u"),
     {press(Key::KeypadEnter), chr('0'), press(Key::Left)}},
    {"F13 and a media key have no name here", csi("57376u") + csi("57428u"), {press(Key::Other), press(Key::Other)}},
    {"Latin-1 and wider characters", csi("233u") + csi("1000u"), {chr(233), press(Key::Other)}},
    {"arrow release", csi("1;1:3A"), {release(Key::Up)}},
    // kitty answers the flags query; with "all keys as escape codes" a bare CSI P is F1
    {"all keys as escapes: F1", csi("?11u") + csi("P") + csi("1;1:3P"), {press(Key::F1), release(Key::F1)}},
    {"no flags: CSI P is Pause", csi("?0u") + csi("P"), {press(Key::Pause)}},
};

// Sequences that parse but mean no key, and broken ones: only the neighbours remain.
const std::vector<DecodeCase> kDropped = {
    {"device attributes reply", "a" + csi("?62;22c") + "b", {chr('a'), chr('b')}},
    {"secondary device attributes reply", "a" + csi(">1;10;0c") + "b", {chr('a'), chr('b')}},
    {"keyboard flags reply", "a" + csi("?1u") + "b", {chr('a'), chr('b')}},
    {"mode report with $", "a" + csi("2026;2$y") + "b", {chr('a'), chr('b')}},
    {"cursor position report", "a" + csi("12;5R") + "b", {chr('a'), chr('b')}},
    {"unknown final", "a" + csi("99X") + "b", {chr('a'), chr('b')}},
    {"unknown number", "a" + csi("99~") + csi("200~") + "b", {chr('a'), chr('b')}},
    {"intermediate byte", "a" + csi("5 q") + "b", {chr('a'), chr('b')}},
    {"unknown SS3", "a" + ss3("z") + "b", {chr('a'), chr('b')}},
    {"focus in and out", "a" + csi("I") + csi("O") + "b", {chr('a'), chr('b')}},
    {"unknown console key", "a" + csi("[Z") + "b", {chr('a'), chr('b')}},
    {"too many fields", "a" + csi("1;2;3;4;5~") + "b", {chr('a'), chr('b')}},
    {"too many subfields", "a" + csi("97:1:2:3u") + "b", {chr('a'), chr('b')}},
    {"suffix after two numbers", "a" + csi("21;2^") + "b", {chr('a'), chr('b')}},
    {"overlong parameters", "a" + csi(std::string(1000, '1') + "~") + "b", {chr('a'), chr('b')}},
    {"huge number", "a" + csi("99999999999999999999u") + "b", {chr('a'), chr('b')}},
    {"control byte breaks a sequence", "a" + csi("2\r") + "b", {chr('a'), press(Key::Enter), chr('b')}},
    {"control byte after Esc [", "a\x1b[\x03", {chr('a'), chr('[', kAlt), chr(3)}},
    {"Esc breaks a sequence", csi("2") + csi("A"), {press(Key::Up)}},
    {"overlong sequence broken by Enter", csi(std::string(1000, '1')) + "\r", {press(Key::Enter)}},
    {"invalid UTF-8 bytes", bytes({0xff, 'a', 0x80, 'b', 0xc0, 0xaf, 'c'}), {chr('a'), chr('b'), chr('c')}},
    {"truncated UTF-8", bytes({0xc3, 'a', 0xe2, 0x82, 'b'}), {chr('a'), chr('b')}},
    {"surrogate in UTF-8", bytes({0xed, 0xa0, 0x80, 'a'}), {chr('a')}},
};

// Gives the whole input in one feed, then flushes long after it, so that a trailing Esc or
// unfinished prefix is settled too. Nothing may stay held after that.
std::vector<KeyEvent> decodeWhole(const std::string& input) {
  KeyDecoder decoder;
  std::vector<KeyEvent> out;
  decoder.feed(input, 0, out);
  decoder.flush(kLater, out);
  EXPECT_FALSE(decoder.pending());
  return out;
}

// Every row gets a decoder of its own through decodeWhole(), so kitty flags set by one row's reply
// do not change the meaning of CSI P in another. The trace names the row in a failure.
void checkTable(const std::vector<DecodeCase>& table) {
  for (const DecodeCase& c : table) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeWhole(c.bytes), c.events);
  }
}

TEST(KeyDecoderDialects, Xterm) { checkTable(kXterm); }
TEST(KeyDecoderDialects, Tmux) { checkTable(kTmux); }
TEST(KeyDecoderDialects, Rxvt) { checkTable(kRxvt); }
TEST(KeyDecoderDialects, LinuxConsole) { checkTable(kLinuxConsole); }
TEST(KeyDecoderDialects, Kitty) { checkTable(kKitty); }
// The letters around the dropped bytes show where dropping stops: losing 'b' means too much was
// swallowed, and extra characters mean that part of a sequence leaked out as typed text. A control
// byte inside a sequence is different: it abandons the sequence but still counts as a key, so CSI
// 2 followed by a carriage return gives Enter.
TEST(KeyDecoderDialects, DroppedSequencesKeepTheirNeighbours) { checkTable(kDropped); }

// The reader gets bytes in whatever pieces read() returns; the events must not depend on them.
TEST(KeyDecoderSplit, EveryCutGivesTheSameEvents) {
  // The list holds pointers, so the tables are not copied.
  for (const auto* table : {&kXterm, &kTmux, &kRxvt, &kLinuxConsole, &kKitty, &kDropped}) {
    for (const DecodeCase& c : *table) {
      // Runs from 1 to size - 1, so neither piece is empty; one-byte rows have no cut and are left
      // to the other tests.
      for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
        SCOPED_TRACE(std::string(c.what) + " cut at " + std::to_string(cut));
        KeyDecoder decoder;
        std::vector<KeyEvent> out;
        decoder.feed(std::string_view(c.bytes).substr(0, cut), 100, out);
        // The second piece comes one millisecond before the timeout, the latest moment at which a
        // held Esc may still join what follows. One millisecond later, a cut after the Esc of an
        // F10 would give Esc and loose characters.
        decoder.feed(std::string_view(c.bytes).substr(cut), 100 + KeyDecoder::kEscTimeoutMs - 1, out);
        decoder.flush(kLater, out);
        EXPECT_EQ(out, c.events);
      }
    }
  }
}

TEST(KeyDecoderSplit, ByteByByte) {
  for (const auto* table : {&kXterm, &kTmux, &kRxvt, &kLinuxConsole, &kKitty, &kDropped}) {
    for (const DecodeCase& c : *table) {
      SCOPED_TRACE(c.what);
      KeyDecoder decoder;
      std::vector<KeyEvent> out;
      std::int64_t now = 0;
      for (const char b : c.bytes) {
        // Flushes at the time of the coming byte, 1 ms after the previous one. A flush that
        // settled a prefix too early would break up sequences here.
        decoder.flush(now, out);  // the reader flushes between reads
        // A view of a single byte, valid for this pass of the loop; the decoder has to keep its
        // own copy of what it holds.
        decoder.feed(std::string_view(&b, 1), now, out);
        // The wait counts from the latest byte, so even the rows with 1000 digits stay in one
        // piece.
        now += 1;
      }
      decoder.flush(kLater, out);
      EXPECT_EQ(out, c.events);
    }
  }
}

// ---------------------------------------------------------------------------
// The wait for what follows an Esc.

constexpr std::int64_t kT = 1000;
// The last moment at which held bytes still wait.
constexpr std::int64_t kJustBefore = kT + KeyDecoder::kEscTimeoutMs - 1;
// The first moment at which the wait is over: the timeout itself already counts as expired.
constexpr std::int64_t kAt = kT + KeyDecoder::kEscTimeoutMs;

TEST(KeyDecoderTiming, LoneEscCompletesAtTheTimeout) {
  KeyDecoder decoder;
  std::vector<KeyEvent> out;
  decoder.feed("\x1b", kT, out);
  EXPECT_TRUE(decoder.pending());
  // A flush that comes too early must leave the Esc held and must not restart its wait, or the
  // flush at kAt would still find it waiting.
  decoder.flush(kJustBefore, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(decoder.pending());
  decoder.flush(kAt, out);
  EXPECT_EQ(out, std::vector<KeyEvent>{press(Key::Esc)});
  EXPECT_FALSE(decoder.pending());
}

struct EscFollowCase {
  const char* what;
  const char* follow;
  // When the second feed happens, on the same clock as the Esc fed at kT.
  std::int64_t at;
  std::vector<KeyEvent> events;
};

TEST(KeyDecoderTiming, WhatFollowsAnEsc) {
  // The cases come in pairs with the same bytes, one millisecond apart. At kJustBefore, Esc and [A
  // are one key, Up; at kAt the Esc is complete and the rest are two typed characters.
  const EscFollowCase cases[] = {
      {"[A within the wait is Up", "[A", kJustBefore, {press(Key::Up)}},
      {"[A at the timeout is Esc, [, A", "[A", kAt, {press(Key::Esc), chr('['), chr('A')}},
      {"OP within the wait is F1", "OP", kJustBefore, {press(Key::F1)}},
      {"OP at the timeout is Esc, O, P", "OP", kAt, {press(Key::Esc), chr('O'), chr('P')}},
      {"a within the wait is Alt+a", "a", kJustBefore, {chr('a', kAlt)}},
      {"a at the timeout is Esc, a", "a", kAt, {press(Key::Esc), chr('a')}},
  };
  for (const EscFollowCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder;
    std::vector<KeyEvent> out;
    decoder.feed("\x1b", kT, out);
    // No flush comes before or after this feed, so feed() has to check the timeout by itself
    // before it joins the new bytes to the held Esc.
    decoder.feed(c.follow, c.at, out);
    EXPECT_EQ(out, c.events);
    EXPECT_FALSE(decoder.pending());
  }
}

struct HeldCase {
  const char* what;
  std::string held;
  // What the flush at the timeout gives; empty where the held bytes are dropped.
  std::vector<KeyEvent> atTimeout;
};

TEST(KeyDecoderTiming, HeldPrefixesAtTheTimeout) {
  // An introducer with nothing after it could have been typed with Alt, so it becomes Alt+[ or
  // Alt+O. Once a further byte such as '2' has arrived it can only be a broken sequence, and it
  // gives no key.
  const HeldCase cases[] = {
      {"unfinished CSI is dropped", csi("2"), {}},
      {"unfinished kitty key is dropped", csi("57362;"), {}},
      {"unfinished console F-key is dropped", csi("["), {}},
      {"unfinished UTF-8 is dropped", "\xc3", {}},
      {"Esc [ is Alt+[", "\x1b[", {chr('[', kAlt)}},
      {"Esc O is Alt+O", "\x1bO", {chr('O', kAlt)}},
      {"Esc Esc is Alt+Esc", "\x1b\x1b", {press(Key::Esc, kAlt)}},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder;
    std::vector<KeyEvent> out;
    decoder.feed(c.held, kT, out);
    EXPECT_TRUE(decoder.pending());
    decoder.flush(kJustBefore, out);
    EXPECT_TRUE(out.empty());
    decoder.flush(kAt, out);
    EXPECT_EQ(out, c.atTimeout);
    EXPECT_FALSE(decoder.pending());
    // The next key decodes on its own.
    out.clear();
    // Shows that the flush also reset the parser: with CSI 2 still open, this 'x' would be taken
    // as its final byte and lost.
    decoder.feed("x", kAt + 1, out);
    EXPECT_EQ(out, std::vector<KeyEvent>{chr('x')});
  }
}

// The bytes come at 0, 40 and 80. At the flush 80 ms have passed since the first byte but 40 since
// the latest, so the sequence must survive and the ~ completes Insert. This needs a timeout above
// 40 to pass, and one of at most 80 to tell the two ways of counting apart.
TEST(KeyDecoderTiming, TheWaitRunsFromTheLatestByte) {
  KeyDecoder decoder;
  std::vector<KeyEvent> out;
  decoder.feed("\x1b[", 0, out);
  decoder.feed("2", 40, out);
  decoder.flush(80, out);
  decoder.feed("~", 80, out);
  EXPECT_EQ(out, std::vector<KeyEvent>{press(Key::Insert)});
}

TEST(KeyDecoderTiming, AFeedAfterTheTimeoutCompletesTheHeldEscFirst) {
  KeyDecoder decoder;
  std::vector<KeyEvent> out;
  decoder.feed("\x1b", kT, out);
  // Without the timeout check these bytes would join the held Esc and read as Alt+F10, as in the
  // rxvt table.
  decoder.feed(csi("21~"), kAt, out);  // no flush in between
  EXPECT_EQ(out, (std::vector<KeyEvent>{press(Key::Esc), press(Key::F10)}));
}

// ---------------------------------------------------------------------------

TEST(KeyDecoderLimits, GarbageDoesNotGrowTheHeldBytes) {
  KeyDecoder decoder;
  std::vector<KeyEvent> out;
  decoder.feed("\x1b[", 0, out);
  for (int i = 0; i < 1000; ++i) {
    // Feeds 100,000 digits in all, 1 ms between pieces, so the wait never runs out and the limit
    // alone keeps the held bytes short.
    decoder.feed(std::string(100, '7'), i, out);
    // Checked after each piece, not just at the end, and as an ASSERT so that a growing buffer
    // stops the test at once.
    ASSERT_LE(decoder.heldBytes(), KeyDecoder::kMaxParamBytes + 3);
  }
  // Past the limit the sequence is still open: the decoder has to remember that it is inside one,
  // or the digits that follow would come out as typed characters.
  EXPECT_TRUE(decoder.pending());
  // The ~ closes the overlong sequence and vanishes with it; 'a' is the first key after it.
  decoder.feed("~a", 1000, out);
  EXPECT_EQ(out, std::vector<KeyEvent>{chr('a')});
}

// A sequence longer than the decoder keeps is dropped whole; the keys after
// it, parameters and all, decode as ever (the menu's F10 among them).
TEST(KeyDecoderLimits, AnOverlongSequenceIsDroppedAndTheNextKeysStillDecode) {
  // One byte over the limit tests the edge, 200 a sequence well beyond it.
  for (std::size_t extra : {std::size_t{1}, std::size_t{200}}) {
    SCOPED_TRACE(extra);
    KeyDecoder decoder;
    std::vector<KeyEvent> out;
    const std::string overlong = csi(std::string(KeyDecoder::kMaxParamBytes + extra, '1') + "~");
    // The sequences that follow have parameters and modifiers of their own, which would come out
    // wrong if digits of the dropped one were left over: 21;5~ must still be Ctrl+F10.
    decoder.feed(overlong + csi("21~") + csi("21;5~") + csi("1;2P") + csi("57361;5u"), 0, out);
    EXPECT_EQ(out, (std::vector<KeyEvent>{press(Key::F10), press(Key::F10, kCtrl), press(Key::F1, kShift),
                                          press(Key::PrintScreen, kCtrl)}));
    // And in a later read, as the reader hands bytes over.
    out.clear();
    // The same decoder is used again, which shows that the state for dropping ends with the
    // sequence and does not reach into the next feed.
    decoder.feed(overlong, 1, out);
    decoder.feed(csi("21~"), 2, out);
    EXPECT_EQ(out, std::vector<KeyEvent>{press(Key::F10)});
  }
}

TEST(KeyDecoderKittyFlags, SetByTheReaderOrByTheReply) {
  KeyDecoder decoder;
  std::vector<KeyEvent> out;
  // Set directly, as if the keyboard mode were already known; with this flag CSI P reads as F1.
  decoder.setKittyFlags(KeyDecoder::kKittyAllKeysAsEscapes);
  decoder.feed(csi("P"), 0, out);
  // The reply replaces the flags instead of adding to them: they become 1, and the same CSI P now
  // reads as Pause. The reply itself gives no event, so two keys are expected in total.
  decoder.feed(csi("?1u"), 0, out);  // disambiguate only: F1 is SS3 P again
  EXPECT_EQ(decoder.kittyFlags(), 1u);
  decoder.feed(csi("P"), 0, out);
  EXPECT_EQ(out, (std::vector<KeyEvent>{press(Key::F1), press(Key::Pause)}));
}

// A report is kept in a single place beside the key events, where a newer one overwrites an older
// one: out, in, out, in leaves "in". takeFocusReport() hands it over and clears it.
TEST(KeyDecoderFocus, TheLatestReportWaitsAndIsTakenOnce) {
  using Focus = KeyDecoder::Focus;
  struct FocusCase {
    const char* what;
    std::string bytes;
    Focus focus;
  };
  const FocusCase cases[] = {
      {"none", "a", Focus::kNone},
      {"in", csi("I"), Focus::kIn},
      {"out", csi("O"), Focus::kOut},
      {"the latest of several", csi("O") + csi("I") + csi("O") + csi("I"), Focus::kIn},
      {"with a parameter it is no report", csi("1I"), Focus::kNone},
      {"after Esc (Alt) it is no report", "\x1b" + csi("I"), Focus::kNone},
      {"SS3 O is no report", ss3("O"), Focus::kNone},
      {"a private marker is no report", csi("?I"), Focus::kNone},
  };
  for (const FocusCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder;
    std::vector<KeyEvent> out;
    decoder.feed(c.bytes, 0, out);
    decoder.flush(kLater, out);
    EXPECT_EQ(decoder.takeFocusReport(), c.focus);
    // The second call must find nothing, so that one change of focus is not acted on twice.
    EXPECT_EQ(decoder.takeFocusReport(), Focus::kNone);
  }
}

}  // namespace
}  // namespace kaldo
