#include "platform/scancode_decoder.h"

#include <linux/keyboard.h>

namespace kaldo {
namespace {

constexpr std::uint8_t kE0 = 0xE0;
constexpr std::uint8_t kE1 = 0xE1;
constexpr std::uint8_t kBreakBit = 0x80;
constexpr std::uint8_t kOverrun = 0xFF;  // the keyboard's buffer overflowed: no key
constexpr int kE0Index = 0x80;  // down_ and track() index of an E0 key: its code + 0x80

// Scan codes of set 1 (without the E0 prefix).
constexpr std::uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C, kLeftCtrl = 0x1D;
constexpr std::uint8_t kLeftShift = 0x2A, kRightShift = 0x36, kKeypadStar = 0x37, kLeftAlt = 0x38;
constexpr std::uint8_t kCapsLockCode = 0x3A, kF1 = 0x3B, kF10 = 0x44, kNumLockCode = 0x45;
constexpr std::uint8_t kScrollLockCode = 0x46, kKeypadFirst = 0x47, kKeypadLast = 0x53;
constexpr std::uint8_t kSysRq = 0x54, kF11 = 0x57, kF12 = 0x58;
// Below this, a set 1 code and the kernel's keycode are the same number.
constexpr std::uint8_t kLastPlainKeycode = 0x58;

// The kernel's default keypad meanings, 0x47 to 0x53 in scan code order.
constexpr std::uint8_t kKeypadDefaults[] = {
    KVAL(K_P7), KVAL(K_P8), KVAL(K_P9), KVAL(K_PMINUS), KVAL(K_P4), KVAL(K_P5), KVAL(K_P6),
    KVAL(K_PPLUS), KVAL(K_P1), KVAL(K_P2), KVAL(K_P3), KVAL(K_P0), KVAL(K_PDOT)};

// Keys behind the E0 prefix, with the kernel's keycodes for them.
struct E0Key {
  std::uint8_t code;
  std::uint8_t keycode;
  Key key;
};
constexpr E0Key kE0Keys[] = {
    {0x1C, 96, Key::KeypadEnter}, {0x1D, 97, Key::Ctrl},     {0x35, 98, Key::Char},
    {0x37, 99, Key::PrintScreen}, {0x38, 100, Key::Alt},     {0x46, 119, Key::Break},
    {0x47, 102, Key::Home},       {0x48, 103, Key::Up},      {0x49, 104, Key::PageUp},
    {0x4B, 105, Key::Left},       {0x4D, 106, Key::Right},   {0x4F, 107, Key::End},
    {0x50, 108, Key::Down},       {0x51, 109, Key::PageDown}, {0x52, 110, Key::Insert},
    {0x53, 111, Key::Delete},
};
// The keyboard sends these around the grey keys to undo or fake a Shift state
// for old software; they are no keys.
constexpr std::uint8_t kFakeLeftShift = 0x2A, kFakeRightShift = 0x36;

KeyEvent makeEvent(Key key, std::uint8_t mods, KeyAction action) {
  KeyEvent e;
  e.key = key;
  e.mods = mods;
  e.action = action;
  return e;
}

KeyEvent charEvent(std::uint32_t ch, std::uint8_t mods, KeyAction action) {
  KeyEvent e = makeEvent(Key::Char, mods, action);
  e.ch = ch;
  return e;
}

bool isHole(std::uint16_t entry) { return entry == K_HOLE || entry == K_NOSUCHMAP; }

// Ctrl with a character the keymap has no control entry for, as a terminal folds it.
std::uint32_t ctrlFold(std::uint32_t ch) {
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 1;
  if (ch >= '@' && ch <= '_') return ch - '@';
  return ch;
}

// A dead key without a following key types its accent.
constexpr std::uint8_t kDeadAccents[] = {'`', 0xB4, '^', '~', 0xA8, 0xB8};

KeyEvent functionKeysym(std::uint8_t value, std::uint8_t mods, KeyAction action) {
  if (value <= KVAL(K_F12)) return makeEvent(static_cast<Key>(static_cast<int>(Key::F1) + value), mods, action);
  switch (value) {
    case KVAL(K_FIND): return makeEvent(Key::Home, mods, action);
    case KVAL(K_INSERT): return makeEvent(Key::Insert, mods, action);
    case KVAL(K_REMOVE): return makeEvent(Key::Delete, mods, action);
    case KVAL(K_SELECT): return makeEvent(Key::End, mods, action);
    case KVAL(K_PGUP): return makeEvent(Key::PageUp, mods, action);
    case KVAL(K_PGDN): return makeEvent(Key::PageDown, mods, action);
    case KVAL(K_PAUSE): return makeEvent(Key::Pause, mods, action);
    default: return makeEvent(Key::Other, mods, action);
  }
}

KeyEvent cursorKeysym(std::uint8_t value, std::uint8_t mods, KeyAction action) {
  constexpr Key kCursor[] = {Key::Down, Key::Left, Key::Right, Key::Up};  // KT_CUR order
  return makeEvent(value < 4 ? kCursor[value] : Key::Other, mods, action);
}

}  // namespace

void ScancodeDecoder::reset() {
  prefix_ = Prefix::None;
  for (auto& count : heldCount_) count = 0;
  down_.reset();
}

void ScancodeDecoder::feed(std::string_view bytes, std::vector<KeyEvent>& out) {
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b == kOverrun) continue;
    // A prefix always starts a sequence afresh: a broken one is dropped, not misread.
    if (b == kE0) { prefix_ = Prefix::E0; continue; }
    if (b == kE1) { prefix_ = Prefix::E1First; continue; }
    switch (prefix_) {
      case Prefix::None:
        plainCode(b & ~kBreakBit, (b & kBreakBit) != 0, out);
        break;
      case Prefix::E0:
        prefix_ = Prefix::None;
        e0Code(b & ~kBreakBit, (b & kBreakBit) != 0, out);
        break;
      case Prefix::E1First:
        e1First_ = b;
        prefix_ = Prefix::E1Second;
        break;
      case Prefix::E1Second:
        prefix_ = Prefix::None;
        // E1 1D 45 is Pause (E1 9D C5, its release half, means nothing).
        if (e1First_ == kLeftCtrl && b == kNumLockCode) pauseCode(out);
        break;
    }
  }
}

std::uint8_t ScancodeDecoder::mods() const {
  std::uint8_t m = 0;
  if (held(kShiftKey)) m |= kShift;
  if (held(kCtrlKey)) m |= kCtrl;
  if (held(kAltKey) || held(kAltGrKey)) m |= kAlt;  // AltGr is the right Alt key
  return m;
}

int ScancodeDecoder::table() const {
  return (held(kShiftKey) ? Keymap::kShiftTable : 0) | (held(kAltGrKey) ? Keymap::kAltGrTable : 0) |
         (held(kCtrlKey) ? Keymap::kCtrlTable : 0) | (held(kAltKey) ? Keymap::kAltTable : 0);
}

KeyAction ScancodeDecoder::track(int index, bool release) {
  if (release) {
    down_.reset(static_cast<std::size_t>(index));
    return KeyAction::Release;
  }
  const bool wasDown = down_.test(static_cast<std::size_t>(index));
  down_.set(static_cast<std::size_t>(index));
  return wasDown ? KeyAction::Repeat : KeyAction::Press;  // a held key repeats its make code
}

void ScancodeDecoder::emit(Key key, int index, bool release, std::vector<KeyEvent>& out) {
  const KeyAction action = track(index, release);
  out.push_back(makeEvent(key, mods(), action));
}

void ScancodeDecoder::modifierKey(int index, Modifier modifier, bool release, std::vector<KeyEvent>& out) {
  const bool wasDown = down_.test(static_cast<std::size_t>(index));
  const KeyAction action = track(index, release);
  // Counted per key, so one Shift let go while the other is held leaves Shift held,
  // and a release whose press came before the decoder started changes nothing.
  if (action == KeyAction::Press) ++heldCount_[modifier];
  if (action == KeyAction::Release && wasDown) --heldCount_[modifier];
  constexpr Key kModifierKeys[] = {Key::Shift, Key::Ctrl, Key::Alt, Key::Alt};
  out.push_back(makeEvent(kModifierKeys[modifier], mods(), action));
}

void ScancodeDecoder::lockKey(int index, Key key, std::uint8_t lock, bool release, std::vector<KeyEvent>& out) {
  const KeyAction action = track(index, release);
  // Ctrl with Num Lock is the PC's Pause and Ctrl with Scroll Lock its Break: neither toggles.
  const bool toggles = key == Key::CapsLock || !held(kCtrlKey);
  if (action == KeyAction::Press && toggles) {
    locks_ ^= lock;
    locksChanged_ = true;
  }
  out.push_back(makeEvent(key, mods(), action));
}

void ScancodeDecoder::pauseCode(std::vector<KeyEvent>& out) {
  // The keyboard sends Pause whole at the press and nothing at the release; with
  // Ctrl held the kernel's emulation sends the same bytes for Break.
  out.push_back(makeEvent(held(kCtrlKey) ? Key::Break : Key::Pause, mods(), KeyAction::Press));
}

void ScancodeDecoder::plainCode(std::uint8_t code, bool release, std::vector<KeyEvent>& out) {
  const int index = code;
  switch (code) {
    case 0x00: return;  // a key detection error: no key
    case kEsc: return emit(Key::Esc, index, release, out);
    case kBackspace: return emit(Key::Backspace, index, release, out);
    case kTab: return emit(Key::Tab, index, release, out);
    case kEnter: return emit(Key::Enter, index, release, out);
    case kLeftShift:
    case kRightShift: return modifierKey(index, kShiftKey, release, out);
    case kLeftCtrl: return modifierKey(index, kCtrlKey, release, out);
    case kLeftAlt: return modifierKey(index, kAltKey, release, out);
    case kCapsLockCode: return lockKey(index, Key::CapsLock, kCapsLock, release, out);
    case kNumLockCode: return lockKey(index, Key::NumLock, kNumLock, release, out);
    case kScrollLockCode: return lockKey(index, Key::ScrollLock, kScrollLock, release, out);
    case kSysRq: return emit(Key::PrintScreen, index, release, out);  // Print Screen with Alt held
    case kF11: return emit(Key::F11, index, release, out);
    case kF12: return emit(Key::F12, index, release, out);
    default: break;
  }
  if (code >= kF1 && code <= kF10) {
    return emit(static_cast<Key>(static_cast<int>(Key::F1) + (code - kF1)), index, release, out);
  }
  if (code == kKeypadStar || (code >= kKeypadFirst && code <= kKeypadLast)) {
    const std::uint16_t entry = keymap_.entry(0, code);
    const std::uint8_t value = KTYP(entry) == KT_PAD ? KVAL(entry)
                               : code == kKeypadStar ? KVAL(K_PSTAR)
                                                     : kKeypadDefaults[code - kKeypadFirst];
    const KeyAction action = track(index, release);
    out.push_back(keypadEvent(value, action));
    return;
  }
  if (code > kLastPlainKeycode) return emit(Key::Other, index, release, out);

  // A character key, unless the keymap makes it a modifier.
  const std::uint16_t plain = keymap_.entry(0, code);
  if (KTYP(plain) == KT_SHIFT) {
    switch (KVAL(plain)) {
      case KG_CTRL: case KG_CTRLL: case KG_CTRLR: return modifierKey(index, kCtrlKey, release, out);
      case KG_ALT: return modifierKey(index, kAltKey, release, out);
      case KG_ALTGR: return modifierKey(index, kAltGrKey, release, out);
      default: return modifierKey(index, kShiftKey, release, out);
    }
  }
  const KeyAction action = track(index, release);
  out.push_back(keymapEvent(code, action));
}

void ScancodeDecoder::e0Code(std::uint8_t code, bool release, std::vector<KeyEvent>& out) {
  const int index = kE0Index + code;
  if (code == kFakeLeftShift || code == kFakeRightShift) return;
  for (const E0Key& k : kE0Keys) {
    if (k.code != code) continue;
    switch (k.key) {
      case Key::Ctrl: return modifierKey(index, kCtrlKey, release, out);
      case Key::Alt: return modifierKey(index, kAltGrKey, release, out);
      case Key::Char: {  // keypad slash
        const std::uint16_t entry = keymap_.entry(0, k.keycode);
        const KeyAction action = track(index, release);
        out.push_back(keypadEvent(KTYP(entry) == KT_PAD ? KVAL(entry) : KVAL(K_PSLASH), action));
        return;
      }
      default: return emit(k.key, index, release, out);
    }
  }
  emit(Key::Other, index, release, out);  // the Windows keys, the multimedia keys
}

KeyEvent ScancodeDecoder::keypadEvent(std::uint8_t value, KeyAction action) const {
  const std::uint8_t m = mods();
  switch (value) {
    case KVAL(K_PPLUS): return charEvent('+', m, action);
    case KVAL(K_PMINUS): return charEvent('-', m, action);
    case KVAL(K_PSTAR): return charEvent('*', m, action);
    case KVAL(K_PSLASH): return charEvent('/', m, action);
    case KVAL(K_PENTER): return makeEvent(Key::KeypadEnter, m, action);
    case KVAL(K_PPLUSMINUS): return charEvent(0xB1, m, action);
    case KVAL(K_PPARENL): return charEvent('(', m, action);
    case KVAL(K_PPARENR): return charEvent(')', m, action);
    default: break;
  }
  if (value > KVAL(K_PDOT)) return makeEvent(Key::Other, m, action);
  // The digits and the point: Num Lock makes them characters, Shift turns that round.
  const bool numeric = ((locks_ & kNumLock) != 0) != held(kShiftKey);
  if (numeric) {
    // Alt with keypad digits enters a character code on the PC; that is no key here.
    if (held(kAltKey)) return makeEvent(Key::Other, m, action);
    if (value <= KVAL(K_P9)) return charEvent('0' + value, m, action);
    return charEvent(value == KVAL(K_PCOMMA) ? ',' : '.', m, action);
  }
  constexpr Key kPadCursor[] = {Key::Insert, Key::End,   Key::Down, Key::PageDown, Key::Left,
                                Key::Other,  Key::Right, Key::Home, Key::Up,       Key::PageUp};
  return makeEvent(value <= KVAL(K_P9) ? kPadCursor[value] : Key::Delete, m, action);
}

KeyEvent ScancodeDecoder::keymapEvent(int keycode, KeyAction action) const {
  int t = table();
  std::uint8_t m = mods();
  std::uint16_t entry = keymap_.entry(t, keycode);
  // Where the keymap gives a combination no meaning, fall back as a PC would:
  // AltGr acts as Alt, Alt goes on the key's meaning without it, and Ctrl folds
  // a letter into its control code.
  if (isHole(entry) && (t & Keymap::kAltGrTable)) {
    t = (t & ~Keymap::kAltGrTable) | Keymap::kAltTable;
    entry = keymap_.entry(t, keycode);
  }
  if (isHole(entry) && (t & Keymap::kAltTable)) {
    t &= ~Keymap::kAltTable;
    entry = keymap_.entry(t, keycode);
  }
  bool fold = false;
  if (isHole(entry) && (t & Keymap::kCtrlTable)) {
    t &= ~Keymap::kCtrlTable;
    entry = keymap_.entry(t, keycode);
    fold = true;
  }
  // AltGr's own layer types its characters: no Alt about them.
  if (held(kAltGrKey) && !held(kAltKey) && (t & Keymap::kAltGrTable)) m &= ~kAlt;
  if (isHole(entry)) return makeEvent(Key::Other, m, action);

  if (entry >= 0x1000) {
    const std::uint32_t code = entry ^ 0xF000u;
    return code <= 0xFF ? charEvent(fold ? ctrlFold(code) : code, m, action) : makeEvent(Key::Other, m, action);
  }
  // Caps Lock reads a letter from the table with Shift turned round, as the kernel does.
  if (KTYP(entry) == KT_LETTER && (locks_ & kCapsLock)) {
    const std::uint16_t other = keymap_.entry(t ^ Keymap::kShiftTable, keycode);
    if (!isHole(other)) entry = other;
  }
  const std::uint8_t value = KVAL(entry);
  switch (KTYP(entry)) {
    case KT_LATIN:
    case KT_LETTER: return charEvent(fold ? ctrlFold(value) : value, m, action);
    case KT_META: return charEvent(fold ? ctrlFold(value) : value, m | kAlt, action);
    case KT_DEAD:
      return value < sizeof kDeadAccents ? charEvent(kDeadAccents[value], m, action) : makeEvent(Key::Other, m, action);
    case KT_DEAD2: return charEvent(value, m, action);  // its value is the accent itself
    case KT_FN: return functionKeysym(value, m, action);
    case KT_CUR: return cursorKeysym(value, m, action);
    case KT_PAD: return keypadEvent(value, action);
    case KT_SPEC:
      if (entry == K_ENTER) return makeEvent(Key::Enter, m, action);
      if (entry == K_BREAK) return makeEvent(Key::Break, m, action);
      return makeEvent(Key::Other, m, action);
    default: return makeEvent(Key::Other, m, action);  // console switches, Alt+keypad codes, sticky modifiers
  }
}

}  // namespace kaldo
