/*
 * Feeds raw keyboard scancode bytes to a ScancodeDecoder and compares the key events that come out
 * with events written by hand. Most sequences sit in tables, which are used twice: once fed whole,
 * and once cut at each possible place and again byte by byte, so that state kept between two feeds
 * is checked against the same expectations. The other tests keep one decoder through several feeds
 * to look at a waiting prefix, the lock flags and a reset. The last test carries the final event
 * of a sequence on to its key text. Decoders are made anew for each sequence, because held keys
 * and locks live in them.
 */
#include "platform/scancode_decoder.h"

#include <gtest/gtest.h>

#include <linux/keyboard.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "console/key_text.h"
#include "platform/console_keymap_linux.h"
#include "support/key_events.h"

namespace kaldo {
namespace {

// A German layout, in the parts the tests need: Y and Z trade places, AltGr+Q
// is '@', o-umlaut is a Caps Lock letter, a-umlaut and the euro sign come in
// Unicode form, and the key beside the zero is a dead acute accent.
class GermanKeymap : public Keymap {
 public:
  // The table number is a set of modifier bits. Shift is split off first, so that one branch
  // serves a table and its shifted twin. A key that has no entry here for the given table breaks
  // out of the switch and gets the US entry. Keycodes are decimal here and hexadecimal in the byte
  // tables: 21 is 0x15, 44 is 0x2C.
  std::uint16_t entry(int table, int keycode) const override {
    const int base = table & ~kShiftTable;
    const bool shift = (table & kShiftTable) != 0;
    // Builds the entry of a letter key for the plain, Ctrl and Alt tables, with or without Shift.
    // With kShiftTable and keycode 21 the base is 0 and shift is true, so 'z' becomes 'Z' and goes
    // out as KT_LETTER, the type that Caps Lock acts on.
    auto letter = [&](char lower) -> std::uint16_t {
      const char ch = shift ? static_cast<char>(lower - 'a' + 'A') : lower;
      if (base == 0) return K(KT_LETTER, ch);
      // Shift makes no difference to a control code: 'z' gives 25 + 1 = 26, the value the Ctrl+Z
      // case expects.
      if (base == kCtrlTable) return K(KT_LATIN, lower - 'a' + 1);
      if (base == kAltTable) return K(KT_META, ch);
      // Other modifier combinations are holes for Y and Z, and the US layout is not asked about
      // them.
      return K_HOLE;
    };
    switch (keycode) {
      case 21: return letter('z');
      case 44: return letter('y');
      case 16: if (base == kAltGrTable) return K(KT_LATIN, '@'); break;
      // Linux keymaps hold a Unicode character XORed with 0xF000, so the euro sign is stored as
      // 0xD0AC. It has no Latin-1 code, which lets the tests see what becomes of a character that
      // does not fit.
      case 18: if (base == kAltGrTable) return 0x20AC ^ 0xF000; break;
      // KT_LETTER makes this key follow Caps Lock even though its code lies outside ASCII. The
      // o-umlaut case relies on that when it expects 0xD6 after Caps Lock.
      case 39: if (base == 0) return K(KT_LETTER, shift ? 0xD6 : 0xF6); break;
      case 40: if (base == 0) return (shift ? 0xC4 : 0xE4) ^ 0xF000; break;
      // Dead key 0 is the grave accent and 1 the acute one, so Shift gives '`' and the plain key
      // 0xB4.
      case 13: if (base == 0) return shift ? K(KT_DEAD, 0) : K(KT_DEAD, 1); break;
      // The same entry serves all tables. Whether the key types a comma or acts as Delete is left
      // to the decoder and its Num Lock state.
      case 83: return K_PCOMMA;
      default: break;
    }
    return us_.entry(table, keycode);
  }

 private:
  UsKeymap us_;
};

// One byte sequence with the events it must give, in order. A modifier's own press already carries
// its flag and its release no longer does, unless a twin of that key is still down.
struct Case {
  const char* what;
  // Held as a std::string with its length, since a sequence may contain a 0x00 byte.
  std::string bytes;
  std::vector<KeyEvent> events;
  std::uint8_t locks = 0;  // the locks in force before the bytes
};

// A release code is the press code with 0x80 added: 0x44 is F10 going down, 0xC4 is F10 coming up.
// Left and right modifiers give the same Key, but the decoder must track them apart: after 2A 36
// AA the right Shift is still down, so the release event and the F10 that follows keep kShift. A
// release with no press before it is reported and leaves the modifiers clear.
const std::vector<Case> kFunctionKeys = {
    {"F10", bytes({0x44, 0xC4}), {press(Key::F10), release(Key::F10)}},
    {"Shift+F10", bytes({0x2A, 0x44, 0xC4, 0xAA}),
     {press(Key::Shift, kShift), press(Key::F10, kShift), release(Key::F10, kShift), release(Key::Shift)}},
    {"right Shift+F10", bytes({0x36, 0x44, 0xC4, 0xB6}),
     {press(Key::Shift, kShift), press(Key::F10, kShift), release(Key::F10, kShift), release(Key::Shift)}},
    {"Ctrl+F10", bytes({0x1D, 0x44, 0xC4, 0x9D}),
     {press(Key::Ctrl, kCtrl), press(Key::F10, kCtrl), release(Key::F10, kCtrl), release(Key::Ctrl)}},
    {"right Ctrl+F10", bytes({0xE0, 0x1D, 0x44, 0xC4, 0xE0, 0x9D}),
     {press(Key::Ctrl, kCtrl), press(Key::F10, kCtrl), release(Key::F10, kCtrl), release(Key::Ctrl)}},
    {"Alt+F10", bytes({0x38, 0x44, 0xC4, 0xB8}),
     {press(Key::Alt, kAlt), press(Key::F10, kAlt), release(Key::F10, kAlt), release(Key::Alt)}},
    {"AltGr+F10", bytes({0xE0, 0x38, 0x44, 0xC4, 0xE0, 0xB8}),
     {press(Key::Alt, kAlt), press(Key::F10, kAlt), release(Key::F10, kAlt), release(Key::Alt)}},
    {"Ctrl+Shift+F10", bytes({0x1D, 0x2A, 0x44, 0xC4, 0xAA, 0x9D}),
     {press(Key::Ctrl, kCtrl), press(Key::Shift, kCtrl | kShift), press(Key::F10, kCtrl | kShift),
      release(Key::F10, kCtrl | kShift), release(Key::Shift, kCtrl), release(Key::Ctrl)}},
    {"F10 held repeats", bytes({0x44, 0x44, 0x44, 0xC4}),
     {press(Key::F10), press(Key::F10, 0, KeyAction::Repeat), press(Key::F10, 0, KeyAction::Repeat), release(Key::F10)}},
    {"F1..F9, F11, F12", bytes({0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x57, 0x58}),
     {press(Key::F1), press(Key::F2), press(Key::F3), press(Key::F4), press(Key::F5), press(Key::F6), press(Key::F7), press(Key::F8),
      press(Key::F9), press(Key::F11), press(Key::F12)}},
    {"Shift+F1 stays F1", bytes({0x2A, 0x3B, 0xBB, 0xAA}),
     {press(Key::Shift, kShift), press(Key::F1, kShift), release(Key::F1, kShift), release(Key::Shift)}},
    {"one Shift let go, the other still held", bytes({0x2A, 0x36, 0xAA, 0x44}),
     {press(Key::Shift, kShift), press(Key::Shift, kShift), release(Key::Shift, kShift), press(Key::F10, kShift)}},
    {"a release without its press holds nothing", bytes({0xAA, 0x44}), {release(Key::Shift), press(Key::F10)}},
};

// Keys whose codes come with an E0 or E1 prefix, and the fake shifts a keyboard sends around some
// of them. E0 2A, E0 AA, E0 36 and E0 B6 give no event and must not touch the Shift state: in 2A
// E0 AA E0 48 the Up still carries kShift, though a shift release seems to have come before it.
// Pause sends six bytes and gives a press without a release. The 1D and 45 inside it must count
// neither as Ctrl nor as Num Lock, which the Up typed afterwards checks.
const std::vector<Case> kSpecialKeys = {
    {"Pause: all at the press", bytes({0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}), {press(Key::Pause)}},
    {"Pause leaves Ctrl and Num Lock alone", bytes({0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x48, 0xC8}),
     {press(Key::Pause), press(Key::Up), release(Key::Up)}},
    {"Ctrl+Pause is Break", bytes({0x1D, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x9D, 0x1E, 0x9E}),
     {press(Key::Ctrl, kCtrl), press(Key::Break, kCtrl), release(Key::Ctrl), chr('a'), chrUp('a')}},
    {"Break from the keyboard itself (E0 46)", bytes({0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}),
     {press(Key::Ctrl, kCtrl), press(Key::Break, kCtrl), release(Key::Break, kCtrl), release(Key::Ctrl)}},
    {"Print Screen", bytes({0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xAA, 0xE0, 0xB7}),
     {press(Key::PrintScreen), release(Key::PrintScreen)}},
    {"Print Screen, its last fake shift with the next key", bytes({0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA, 0x1E}),
     {press(Key::PrintScreen), release(Key::PrintScreen), chr('a')}},
    {"Ctrl+Print Screen", bytes({0x1D, 0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xAA, 0xE0, 0xB7, 0x9D}),
     {press(Key::Ctrl, kCtrl), press(Key::PrintScreen, kCtrl), release(Key::PrintScreen, kCtrl), release(Key::Ctrl)}},
    {"Ctrl+Print Screen without fake shifts", bytes({0x1D, 0xE0, 0x37, 0xE0, 0xB7, 0x9D}),
     {press(Key::Ctrl, kCtrl), press(Key::PrintScreen, kCtrl), release(Key::PrintScreen, kCtrl), release(Key::Ctrl)}},
    {"Alt+Print Screen (SysRq)", bytes({0x38, 0x54, 0xD4, 0xB8}),
     {press(Key::Alt, kAlt), press(Key::PrintScreen, kAlt), release(Key::PrintScreen, kAlt), release(Key::Alt)}},
    {"Num Lock", bytes({0x45, 0xC5}), {press(Key::NumLock), release(Key::NumLock)}},
    {"Ctrl+Num Lock (the PC's Pause) leaves Num Lock off", bytes({0x1D, 0x45, 0xC5, 0x9D, 0x48, 0xC8}),
     {press(Key::Ctrl, kCtrl), press(Key::NumLock, kCtrl), release(Key::NumLock, kCtrl), release(Key::Ctrl), press(Key::Up), release(Key::Up)}},
    {"Scroll Lock, Ctrl+Scroll Lock", bytes({0x46, 0xC6, 0x1D, 0x46, 0xC6, 0x9D}),
     {press(Key::ScrollLock), release(Key::ScrollLock), press(Key::Ctrl, kCtrl), press(Key::ScrollLock, kCtrl),
      release(Key::ScrollLock, kCtrl), release(Key::Ctrl)}},
    {"Esc, Tab, Shift+Tab, Enter, Backspace", bytes({0x01, 0x0F, 0x8F, 0x2A, 0x0F, 0xAA, 0x1C, 0x0E}),
     {press(Key::Esc), press(Key::Tab), release(Key::Tab), press(Key::Shift, kShift), press(Key::Tab, kShift), release(Key::Shift), press(Key::Enter),
      press(Key::Backspace)}},
    {"the grey block", bytes({0xE0, 0x47, 0xE0, 0xC7, 0xE0, 0x4F, 0xE0, 0x49, 0xE0, 0x51, 0xE0, 0x52, 0xE0, 0x53}),
     {press(Key::Home), release(Key::Home), press(Key::End), press(Key::PageUp), press(Key::PageDown), press(Key::Insert),
      press(Key::Delete)}},
    {"arrows", bytes({0xE0, 0x48, 0xE0, 0x50, 0xE0, 0x4B, 0xE0, 0x4D}),
     {press(Key::Up), press(Key::Down), press(Key::Left), press(Key::Right)}},
    {"arrow under Num Lock, with fake shifts", bytes({0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA}),
     {press(Key::Up), release(Key::Up)}, ScancodeDecoder::kNumLock},
    {"Shift+arrow, the fake shift undoing Shift", bytes({0x2A, 0xE0, 0xAA, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0x2A, 0xAA}),
     {press(Key::Shift, kShift), press(Key::Up, kShift), release(Key::Up, kShift), release(Key::Shift)}},
    {"right Shift+Left, fake right shifts", bytes({0x36, 0xE0, 0xB6, 0xE0, 0x4B, 0xE0, 0xCB, 0xE0, 0x36, 0xB6}),
     {press(Key::Shift, kShift), press(Key::Left, kShift), release(Key::Left, kShift), release(Key::Shift)}},
    {"Ctrl+Home", bytes({0xE0, 0x1D, 0xE0, 0x47, 0xE0, 0xC7, 0xE0, 0x9D}),
     {press(Key::Ctrl, kCtrl), press(Key::Home, kCtrl), release(Key::Home, kCtrl), release(Key::Ctrl)}},
    {"Windows key and menu key", bytes({0xE0, 0x5B, 0xE0, 0xDB, 0xE0, 0x5D}),
     {press(Key::Other), release(Key::Other), press(Key::Other)}},
    {"Caps Lock and Num Lock are keys of their own", bytes({0x3A, 0xBA}), {press(Key::CapsLock), release(Key::CapsLock)}},
};

// Codes 47 to 53 without E0 belong to the keypad, and Num Lock and Shift decide together what its
// number keys mean: digits if exactly one of the two is on. With 48 that gives '8' for Shift alone
// or Num Lock alone, and Up for both or neither. The operators and Enter ignore Num Lock. With Alt
// held, a digit key becomes Key::Other, so no digit reaches the program.
const std::vector<Case> kKeypad = {
    {"keypad without Num Lock: cursor keys", bytes({0x47, 0x48, 0x49, 0x4B, 0x4C, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53}),
     {press(Key::Home), press(Key::Up), press(Key::PageUp), press(Key::Left), press(Key::Other), press(Key::Right), press(Key::End),
      press(Key::Down), press(Key::PageDown), press(Key::Insert), press(Key::Delete)}},
    {"Num Lock makes the keypad type digits", bytes({0x45, 0xC5, 0x47, 0x4C, 0x52, 0x53}),
     {press(Key::NumLock), release(Key::NumLock), chr('7'), chr('5'), chr('0'), chr('.')}},
    {"Num Lock twice: cursor keys again", bytes({0x45, 0xC5, 0x45, 0xC5, 0x48}),
     {press(Key::NumLock), release(Key::NumLock), press(Key::NumLock), release(Key::NumLock), press(Key::Up)}},
    {"Shift turns Num Lock round", bytes({0x2A, 0x48, 0xC8, 0xAA}),
     {press(Key::Shift, kShift), press(Key::Up, kShift), release(Key::Up, kShift), release(Key::Shift)}, ScancodeDecoder::kNumLock},
    {"Shift without Num Lock types digits", bytes({0x2A, 0x48, 0xAA}),
     {press(Key::Shift, kShift), chr('8', kShift), release(Key::Shift)}},
    {"operators and keypad Enter whatever Num Lock says", bytes({0x37, 0x4A, 0x4E, 0xE0, 0x35, 0xE0, 0xB5, 0xE0, 0x1C, 0xE0, 0x9C}),
     {chr('*'), chr('-'), chr('+'), chr('/'), chrUp('/'), press(Key::KeypadEnter), release(Key::KeypadEnter)}},
    {"Alt with keypad digits enters no key", bytes({0x38, 0x4F, 0xCF, 0xB8}),
     {press(Key::Alt, kAlt), press(Key::Other, kAlt), release(Key::Other, kAlt), release(Key::Alt)}, ScancodeDecoder::kNumLock},
};

// Caps Lock and Shift cancel each other on letters and Caps Lock leaves digits alone: after 3A BA,
// 1E gives 'A', Shift+1E gives 'a' and 02 gives '1'. The lock toggles on a fresh press only, so
// the repeat in 3A 3A BA does not switch it off again. A Ctrl combination without a control code
// falls back to the plain character with kCtrl set, as Ctrl+1 does.
const std::vector<Case> kUsCharacters = {
    {"1", bytes({0x02, 0x82}), {chr('1'), chrUp('1')}},
    {"letters, digits, space", bytes({0x1E, 0x30, 0x2E, 0x0B, 0x39}), {chr('a'), chr('b'), chr('c'), chr('0'), chr(' ')}},
    {"Shift: capitals and the shifted row", bytes({0x2A, 0x1E, 0x03, 0x0D, 0xAA}),
     {press(Key::Shift, kShift), chr('A', kShift), chr('@', kShift), chr('+', kShift), release(Key::Shift)}},
    {"held key repeats", bytes({0x1E, 0x1E, 0x9E}), {chr('a'), chr('a', 0, KeyAction::Repeat), chrUp('a')}},
    {"Ctrl+C", bytes({0x1D, 0x2E, 0xAE, 0x9D}), {press(Key::Ctrl, kCtrl), chr(3, kCtrl), chrUp(3, kCtrl), release(Key::Ctrl)}},
    {"Ctrl+2 is NUL, Ctrl+[ is Esc", bytes({0x1D, 0x03, 0x1A, 0x9D}),
     {press(Key::Ctrl, kCtrl), chr(0, kCtrl), chr(27, kCtrl), release(Key::Ctrl)}},
    {"Ctrl+1 has no control code", bytes({0x1D, 0x02, 0x9D}), {press(Key::Ctrl, kCtrl), chr('1', kCtrl), release(Key::Ctrl)}},
    {"Alt+a, Alt+Shift+a, Alt+1", bytes({0x38, 0x1E, 0x9E, 0x2A, 0x1E, 0xAA, 0x02, 0xB8}),
     {press(Key::Alt, kAlt), chr('a', kAlt), chrUp('a', kAlt), press(Key::Shift, kAlt | kShift), chr('A', kAlt | kShift), release(Key::Shift, kAlt),
      chr('1', kAlt), release(Key::Alt)}},
    {"AltGr on a layout without AltGr characters acts as Alt", bytes({0xE0, 0x38, 0x1E, 0xE0, 0xB8}),
     {press(Key::Alt, kAlt), chr('a', kAlt), release(Key::Alt)}},
    {"Caps Lock: capitals, Shift makes them small, digits unchanged", bytes({0x3A, 0xBA, 0x1E, 0x9E, 0x2A, 0x1E, 0xAA, 0x02}),
     {press(Key::CapsLock), release(Key::CapsLock), chr('A'), chrUp('A'), press(Key::Shift, kShift), chr('a', kShift), release(Key::Shift), chr('1')}},
    {"Caps Lock held toggles once", bytes({0x3A, 0x3A, 0xBA, 0x1E}),
     {press(Key::CapsLock), press(Key::CapsLock, 0, KeyAction::Repeat), release(Key::CapsLock), chr('A')}},
    {"Caps Lock twice: small letters again", bytes({0x3A, 0xBA, 0x3A, 0xBA, 0x1E}),
     {press(Key::CapsLock), release(Key::CapsLock), press(Key::CapsLock), release(Key::CapsLock), chr('a')}},
    {"Caps Lock leaves Ctrl+letter a control code", bytes({0x1D, 0x1E, 0x9D}),
     {press(Key::Ctrl, kCtrl), chr(1, kCtrl), release(Key::Ctrl)}, ScancodeDecoder::kCapsLock},
};

// AltGr counts as Alt only if the layout gives the key no character of its own. AltGr+Q finds '@'
// and its event drops kAlt, while left Alt+Q keeps it; otherwise a typed '@' would look like an
// Alt command. The euro sign fits no character event and comes out as Key::Other, so the key press
// is still seen.
const std::vector<Case> kGermanCharacters = {
    {"Y and Z trade places", bytes({0x15, 0x95, 0x2C, 0xAC, 0x2A, 0x15, 0x2C, 0xAA}),
     {chr('z'), chrUp('z'), chr('y'), chrUp('y'), press(Key::Shift, kShift), chr('Z', kShift), chr('Y', kShift), release(Key::Shift)}},
    {"AltGr+Q is @, with no Alt about it", bytes({0xE0, 0x38, 0x10, 0x90, 0xE0, 0xB8}),
     {press(Key::Alt, kAlt), chr('@'), chrUp('@'), release(Key::Alt)}},
    {"left Alt+Q stays Alt+q", bytes({0x38, 0x10, 0xB8}), {press(Key::Alt, kAlt), chr('q', kAlt), release(Key::Alt)}},
    {"Alt+Z and Ctrl+Z by the key's letter", bytes({0x38, 0x15, 0x95, 0xB8, 0x1D, 0x15, 0x9D}),
     {press(Key::Alt, kAlt), chr('z', kAlt), chrUp('z', kAlt), release(Key::Alt), press(Key::Ctrl, kCtrl), chr(26, kCtrl), release(Key::Ctrl)}},
    {"o-umlaut with Caps Lock", bytes({0x27, 0xA7, 0x3A, 0xBA, 0x27}), {chr(0xF6), chrUp(0xF6), press(Key::CapsLock), release(Key::CapsLock), chr(0xD6)}},
    {"a-umlaut in Unicode form, the euro sign beyond Latin-1", bytes({0x28, 0xE0, 0x38, 0x12, 0xE0, 0xB8}),
     {chr(0xE4), press(Key::Alt, kAlt), press(Key::Other), release(Key::Alt)}},
    {"dead accents type themselves", bytes({0x0D, 0x8D, 0x2A, 0x0D, 0xAA}),
     {chr(0xB4), chrUp(0xB4), press(Key::Shift, kShift), chr('`', kShift), release(Key::Shift)}},
    {"keypad comma", bytes({0x53}), {chr(',')}, ScancodeDecoder::kNumLock},
};

// Bytes that make no valid sequence must vanish without leaving a modifier down or a prefix
// waiting. In E1 2A 1E 1E the prefix takes the next two bytes with it: the 'a' comes from the last
// byte alone, as a first press and without Shift. An E0 in the middle of a Pause drops what came
// before, so the following 48 is Up, with no Ctrl from the 1D. A code above the known keys is
// still a key and gives Key::Other.
const std::vector<Case> kBrokenInput = {
    {"doubled E0", bytes({0xE0, 0xE0, 0x48}), {press(Key::Up)}},
    {"E1 followed by something else", bytes({0xE1, 0x2A, 0x1E, 0x1E}), {chr('a')}},
    {"an E0 inside a Pause sequence starts afresh", bytes({0xE1, 0x1D, 0xE0, 0x48}), {press(Key::Up)}},
    {"overrun and error bytes", bytes({0x00, 0xFF, 0x80, 0x1E}), {chr('a')}},
    {"codes above the keyboard's keys", bytes({0x59, 0xD9}), {press(Key::Other), release(Key::Other)}},
};

// The locks must be set before the bytes go in, since the decoder looks at them while it decodes.
// The decoder is local, so a key that a case leaves down cannot alter the next case.
std::vector<KeyEvent> decodeWhole(const Keymap& keymap, const Case& c) {
  ScancodeDecoder decoder(keymap);
  decoder.setLocks(c.locks);
  std::vector<KeyEvent> out;
  decoder.feed(c.bytes, out);
  return out;
}

// The expectation does not stop the loop, so one run shows all failing cases, each named by its
// trace.
void checkTable(const Keymap& keymap, const std::vector<Case>& table) {
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(decodeWhole(keymap, c)), describe(c.events));
  }
}

// The temporary keymap lives until the whole call has returned, so the decoders made inside
// checkTable can refer to it.
TEST(ScancodeDecoderKeys, FunctionKeysAndModifiers) { checkTable(UsKeymap(), kFunctionKeys); }
TEST(ScancodeDecoderKeys, PauseBreakPrintScreenLocksAndTheGreyBlock) { checkTable(UsKeymap(), kSpecialKeys); }
TEST(ScancodeDecoderKeys, Keypad) { checkTable(UsKeymap(), kKeypad); }
TEST(ScancodeDecoderKeys, UsCharacters) { checkTable(UsKeymap(), kUsCharacters); }
TEST(ScancodeDecoderKeys, GermanCharacters) { checkTable(GermanKeymap(), kGermanCharacters); }
TEST(ScancodeDecoderKeys, BrokenInputIsDroppedNotMisread) { checkTable(UsKeymap(), kBrokenInput); }

// Reads from a terminal may end anywhere, even between a prefix and its key. Whatever the decoder
// has to remember across that gap must give the events of an undivided feed.
TEST(ScancodeDecoderSplit, EveryCutGivesTheSameEvents) {
  const GermanKeymap german;
  const UsKeymap us;
  // The list holds pointers, so that the next line can tell the German table by its address.
  for (const auto* table : {&kFunctionKeys, &kSpecialKeys, &kKeypad, &kUsCharacters, &kGermanCharacters, &kBrokenInput}) {
    // The two keymap classes have no conversion to each other. The cast gives the conditional a
    // common type, and the result refers to one of the two objects without copying it.
    const Keymap& keymap = table == &kGermanCharacters ? static_cast<const Keymap&>(german) : us;
    for (const Case& c : *table) {
      // The table's events, not the decoder's own output for the whole sequence.
      const std::string whole = describe(c.events);
      // Both pieces hold at least one byte. The six bytes of Pause are cut at 1 to 5; a case of a
      // single byte has no cut and is covered only by the byte-by-byte feed below.
      for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
        SCOPED_TRACE(std::string(c.what) + ", cut at " + std::to_string(cut));
        ScancodeDecoder decoder(keymap);
        decoder.setLocks(c.locks);
        std::vector<KeyEvent> out;
        decoder.feed(std::string_view(c.bytes).substr(0, cut), out);
        // The same decoder and the same vector take the second piece: feed adds to the events
        // already there.
        decoder.feed(std::string_view(c.bytes).substr(cut), out);
        EXPECT_EQ(describe(out), whole);
      }
      SCOPED_TRACE(std::string(c.what) + ", byte by byte");
      ScancodeDecoder decoder(keymap);
      decoder.setLocks(c.locks);
      std::vector<KeyEvent> out;
      // The length is given because b is a lone char with no terminator and may itself be 0x00.
      // The view points at the loop variable and is good for this one call only.
      for (char b : c.bytes) decoder.feed(std::string_view(&b, 1), out);
      EXPECT_EQ(describe(out), whole);
    }
  }
}

// A lone prefix gives no event, and pending() tells the caller that more bytes are needed.
TEST(ScancodeDecoderSplit, PendingWhileAPrefixWaits) {
  const UsKeymap us;
  ScancodeDecoder decoder(us);
  std::vector<KeyEvent> out;
  decoder.feed(bytes({0xE0}), out);
  EXPECT_TRUE(decoder.pending());
  // 48 completes the waiting E0 as Up, then E1 1D opens a Pause and leaves the decoder waiting
  // again.
  decoder.feed(bytes({0x48, 0xE1, 0x1D}), out);
  EXPECT_TRUE(decoder.pending());
  decoder.feed(bytes({0x45}), out);
  // Pause is complete at its third byte. Its second half, E1 9D C5, has not come, yet nothing is
  // pending.
  EXPECT_FALSE(decoder.pending());
  EXPECT_EQ(describe(out), describe({press(Key::Up), press(Key::Pause)}));
}

TEST(ScancodeDecoderLocks, LockKeysToggleTheLocksAndReportTheChange) {
  const UsKeymap us;
  ScancodeDecoder decoder(us);
  std::vector<KeyEvent> out;
  decoder.setLocks(ScancodeDecoder::kNumLock);
  // Locks set from outside are not reported as a change; only a lock key pressed in the input is.
  EXPECT_FALSE(decoder.takeLocksChanged());
  decoder.feed(bytes({0x3A, 0xBA, 0x46, 0xC6}), out);
  EXPECT_EQ(decoder.locks(), ScancodeDecoder::kNumLock | ScancodeDecoder::kCapsLock | ScancodeDecoder::kScrollLock);
  EXPECT_TRUE(decoder.takeLocksChanged());
  // Asking clears the flag, so one change is reported once.
  EXPECT_FALSE(decoder.takeLocksChanged());
  // Ctrl with Num Lock or Scroll Lock is Pause or Break: no toggle.
  decoder.feed(bytes({0x1D, 0x45, 0xC5, 0x46, 0xC6, 0x9D}), out);
  EXPECT_FALSE(decoder.takeLocksChanged());
  decoder.feed(bytes({0x45, 0xC5}), out);
  // Num Lock was on from the start, so this one press without Ctrl turns it off and leaves the
  // other two as they were.
  EXPECT_EQ(decoder.locks(), ScancodeDecoder::kCapsLock | ScancodeDecoder::kScrollLock);
}

TEST(ScancodeDecoderLocks, ResetForgetsHeldKeysButKeepsTheLocks) {
  const UsKeymap us;
  ScancodeDecoder decoder(us);
  std::vector<KeyEvent> out;
  // Sets up all three kinds of state at once: Caps Lock on, Ctrl held down and an E0 waiting for
  // its key.
  decoder.feed(bytes({0x3A, 0xBA, 0x1D, 0xE0}), out);
  decoder.reset();
  EXPECT_FALSE(decoder.pending());
  out.clear();
  // With Ctrl still held the first byte would give code 1, and with Caps Lock lost it would give
  // 'a'. The second 1E is a repeat, so keys are tracked again after the reset.
  decoder.feed(bytes({0x1E, 0x1E}), out);
  EXPECT_EQ(describe(out), describe({chr('A'), chr('A', 0, KeyAction::Repeat)}));
}

// What the keyboard side makes of the events: the key texts of the PC.
TEST(ScancodeDecoderKeyTexts, TheKeysOfTheKeyTextTable) {
  struct TextCase {
    const char* what;
    std::string bytes;
    KeyText text;
  };
  // For some keys the extended number is simply the scancode: F10 is 0x44 = 68, Up 0x48 = 72,
  // Alt+Q 0x10 = 16. Modified function keys have numbers of their own, such as 93, 103 and 113 for
  // F10 with Shift, Ctrl and Alt. The sequences end with the key still down, so that its press is
  // the last event.
  const std::vector<TextCase> cases = {
      {"F10", bytes({0x44}), KeyText::extended(68)},
      {"Shift+F10", bytes({0x2A, 0x44}), KeyText::extended(93)},
      {"Ctrl+F10", bytes({0x1D, 0x44}), KeyText::extended(103)},
      {"Alt+F10", bytes({0x38, 0x44}), KeyText::extended(113)},
      {"F11", bytes({0x57}), KeyText::extended(133)},
      {"Up", bytes({0xE0, 0x48}), KeyText::extended(72)},
      {"Ctrl+PgUp", bytes({0x1D, 0xE0, 0x49}), KeyText::extended(132)},
      {"Alt+Q", bytes({0x38, 0x10}), KeyText::extended(16)},
      {"Alt+minus", bytes({0x38, 0x0C}), KeyText::extended(130)},
      {"Ctrl+2", bytes({0x1D, 0x03}), KeyText::extended(3)},
      {"Shift+Tab", bytes({0x2A, 0x0F}), KeyText::extended(15)},
      {"Ctrl+Print Screen", bytes({0x1D, 0xE0, 0x37}), KeyText::extended(114)},
      {"1", bytes({0x02}), KeyText::character('1')},
      {"Enter", bytes({0x1C}), KeyText::character(13)},
      {"Backspace", bytes({0x0E}), KeyText::character(8)},
      {"Esc", bytes({0x01}), KeyText::character(27)},
      {"Ctrl+C", bytes({0x1D, 0x2E}), KeyText::character(3)},
      {"keypad 3 under Num Lock", bytes({0x45, 0xC5, 0x51}), KeyText::character('3')},
  };
  const UsKeymap us;
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScancodeDecoder decoder(us);
    std::vector<KeyEvent> out;
    decoder.feed(c.bytes, out);
    // Stops here on an empty result, because back() on an empty vector is undefined.
    ASSERT_FALSE(out.empty());
    // The modifier and lock events in front of the key are passed over; only the last event is
    // turned into text.
    const KeyText text = keyTextOf(out.back());
    EXPECT_EQ(std::string(text.view()), std::string(c.text.view()));
  }
}

}  // namespace
}  // namespace kaldo
