#include "platform/key_decoder.h"

namespace kaldo {
namespace {

constexpr unsigned char kEscByte = 0x1b;

KeyEvent keyEvent(Key key, std::uint8_t mods, KeyAction action = KeyAction::Press) {
  KeyEvent e;
  e.key = key;
  e.mods = mods;
  e.action = action;
  return e;
}

KeyEvent charEvent(std::uint32_t ch, std::uint8_t mods, KeyAction action = KeyAction::Press) {
  KeyEvent e = keyEvent(Key::Char, mods, action);
  e.ch = ch;
  return e;
}

// One byte outside a sequence: Enter, Tab, Backspace and Esc are keys of their
// own; every other byte, control codes included (Ctrl+C is 3), is a character.
KeyEvent byteKey(unsigned char b, std::uint8_t mods) {
  switch (b) {
    case 0x0d: return keyEvent(Key::Enter, mods);
    case 0x0a: return keyEvent(Key::KeypadEnter, mods);  // tmux sends keypad Enter as a line feed
    case 0x09: return keyEvent(Key::Tab, mods);
    case 0x08:
    case 0x7f: return keyEvent(Key::Backspace, mods);
    case kEscByte: return keyEvent(Key::Esc, mods);
    default: return charEvent(b, mods);
  }
}

// ---------------------------------------------------------------------------
// Escape sequence tables.

// CSI number ~ (and rxvt's CSI number $ ^ @).
struct NumberKey {
  std::uint32_t number;
  Key key;
  std::uint8_t mods;
};
constexpr NumberKey kNumberKeys[] = {
    // xterm, tmux, kitty, the Linux console: the editing block
    {1, Key::Home, 0}, {2, Key::Insert, 0}, {3, Key::Delete, 0}, {4, Key::End, 0},
    {5, Key::PageUp, 0}, {6, Key::PageDown, 0},
    // rxvt: Home and End
    {7, Key::Home, 0}, {8, Key::End, 0},
    // rxvt, kitty and old xterm: F1..F5; every one of them: F6..F12
    {11, Key::F1, 0}, {12, Key::F2, 0}, {13, Key::F3, 0}, {14, Key::F4, 0}, {15, Key::F5, 0},
    {17, Key::F6, 0}, {18, Key::F7, 0}, {19, Key::F8, 0}, {20, Key::F9, 0}, {21, Key::F10, 0},
    {23, Key::F11, 0}, {24, Key::F12, 0},
    // Linux console and rxvt: Shift+F3..Shift+F10 (their F13..F20; their Shift+F1
    // and Shift+F2 are the bytes of F11 and F12 and read as those)
    {25, Key::F3, kShift}, {26, Key::F4, kShift}, {28, Key::F5, kShift}, {29, Key::F6, kShift},
    {31, Key::F7, kShift}, {32, Key::F8, kShift}, {33, Key::F9, kShift}, {34, Key::F10, kShift},
    // kitty: keypad 5 without Num Lock
    {57427, Key::Other, 0},
};

// CSI 1;m letter and SS3 letter: xterm, tmux, kitty.
struct FinalKey {
  char final;
  Key key;
};
constexpr FinalKey kCursorFinals[] = {
    {'A', Key::Up}, {'B', Key::Down}, {'C', Key::Right}, {'D', Key::Left},
    {'H', Key::Home}, {'F', Key::End}, {'E', Key::Other},  // E: keypad 5
    {'P', Key::F1}, {'Q', Key::F2}, {'R', Key::F3}, {'S', Key::F4},
};

// rxvt: CSI a..d are Shift with an arrow, SS3 a..d Ctrl with an arrow.
constexpr FinalKey kRxvtArrowFinals[] = {
    {'a', Key::Up}, {'b', Key::Down}, {'c', Key::Right}, {'d', Key::Left},
};

// SS3 in keypad application mode (xterm, rxvt): the keypad's characters.
struct FinalChar {
  char final;
  char ch;
};
constexpr FinalChar kKeypadFinals[] = {
    {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'}, {'X', '='},
    {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'}, {'v', '6'},
    {'w', '7'}, {'x', '8'}, {'y', '9'},
};

// kitty keyboard protocol: CSI code u for the keys that are no character.
struct CodeKey {
  std::uint32_t code;
  Key key;
  char ch;  // Key::Char only
};
constexpr CodeKey kKittyCodes[] = {
    {9, Key::Tab, 0}, {13, Key::Enter, 0}, {27, Key::Esc, 0}, {127, Key::Backspace, 0},
    {57358, Key::CapsLock, 0}, {57359, Key::ScrollLock, 0}, {57360, Key::NumLock, 0},
    {57361, Key::PrintScreen, 0}, {57362, Key::Pause, 0},
    {57399, Key::Char, '0'}, {57400, Key::Char, '1'}, {57401, Key::Char, '2'},
    {57402, Key::Char, '3'}, {57403, Key::Char, '4'}, {57404, Key::Char, '5'},
    {57405, Key::Char, '6'}, {57406, Key::Char, '7'}, {57407, Key::Char, '8'},
    {57408, Key::Char, '9'}, {57409, Key::Char, '.'}, {57410, Key::Char, '/'},
    {57411, Key::Char, '*'}, {57412, Key::Char, '-'}, {57413, Key::Char, '+'},
    {57414, Key::KeypadEnter, 0}, {57415, Key::Char, '='}, {57416, Key::Char, ','},
    {57417, Key::Left, 0}, {57418, Key::Right, 0}, {57419, Key::Up, 0}, {57420, Key::Down, 0},
    {57421, Key::PageUp, 0}, {57422, Key::PageDown, 0}, {57423, Key::Home, 0},
    {57424, Key::End, 0}, {57425, Key::Insert, 0}, {57426, Key::Delete, 0},
    {57441, Key::Shift, 0}, {57442, Key::Ctrl, 0}, {57443, Key::Alt, 0},
    {57447, Key::Shift, 0}, {57448, Key::Ctrl, 0}, {57449, Key::Alt, 0},
};
constexpr std::uint32_t kKittyPrivateFirst = 57344;  // kitty's other key codes: menu, media, F13..F35
constexpr std::uint32_t kKittyPrivateLast = 63743;
constexpr std::uint32_t kKittyCapsLockBit = 64;

// Shift on a US keyboard, for codes that name the unshifted key (kitty).
constexpr char kUsUnshifted[] = "1234567890-=[]\\;',./`";
constexpr char kUsShifted[] = "!@#$%^&*()_+{}|:\"<>?~";

std::uint32_t shiftedUs(std::uint32_t ch) {
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 'A';
  for (int i = 0; kUsUnshifted[i] != 0; ++i) {
    if (static_cast<std::uint32_t>(kUsUnshifted[i]) == ch) return static_cast<unsigned char>(kUsShifted[i]);
  }
  return ch;
}

// Ctrl with a character key, as legacy terminals send it.
std::uint32_t ctrlCode(std::uint32_t ch) {
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 1;
  if (ch >= '@' && ch <= '_') return ch - '@';  // @ A..Z [ \ ] ^ _
  switch (ch) {
    case ' ': case '2': return 0;
    case '3': return 27;
    case '4': return 28;
    case '5': return 29;
    case '6': case '~': return 30;
    case '7': case '/': return 31;
    case '8': case '?': return 127;
    default: return ch;
  }
}

// ---------------------------------------------------------------------------
// Parameters: up to four fields separated by ';', each of up to three
// subfields separated by ':'. An empty subfield reads as 0 (absent).
constexpr int kMaxFields = 4;
constexpr int kMaxSubfields = 3;
constexpr std::uint32_t kValueCap = 0x110000;  // above every code point: no key has such a number

struct Params {
  char marker = 0;  // private marker < = > ?
  int count = 0;
  std::uint32_t value[kMaxFields][kMaxSubfields] = {};
  int subCount[kMaxFields] = {};

  std::uint32_t at(int field, int sub = 0) const {
    return field < count && sub < subCount[field] ? value[field][sub] : 0;
  }
  // xterm's modifier parameter is 1 + the modifier bits; Meta and the lock bits are ignored.
  std::uint8_t mods(int field) const {
    const std::uint32_t m = at(field);
    return m >= 1 ? static_cast<std::uint8_t>((m - 1) & (kShift | kAlt | kCtrl)) : 0;
  }
  // kitty's event type rides as a subfield of the modifier parameter.
  KeyAction action(int field) const {
    switch (at(field, 1)) {
      case 2: return KeyAction::Repeat;
      case 3: return KeyAction::Release;
      default: return KeyAction::Press;
    }
  }
};

bool parseParams(std::string_view text, Params& p) {
  std::size_t i = 0;
  if (!text.empty() && text[0] >= '<') {
    p.marker = text[0];
    i = 1;
  }
  if (i == text.size()) return true;
  p.count = 1;
  p.subCount[0] = 1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const int f = p.count - 1;
    if (c >= '0' && c <= '9') {
      std::uint32_t& v = p.value[f][p.subCount[f] - 1];
      v = v * 10 + static_cast<std::uint32_t>(c - '0');
      if (v >= kValueCap) return false;
    } else if (c == ':') {
      if (p.subCount[f] == kMaxSubfields) return false;
      ++p.subCount[f];
    } else if (c == ';') {
      if (p.count == kMaxFields) return false;
      p.subCount[p.count++] = 1;
    } else {
      return false;  // a marker byte after the first
    }
  }
  return true;
}

// A character key reported by its code (kitty CSI u, xterm CSI 27;m;c~).
void pushCodeChar(std::uint32_t code, std::uint32_t shifted, std::uint32_t modBits, std::uint8_t mods,
                  KeyAction action, std::vector<KeyEvent>& out) {
  std::uint32_t ch = code;
  if (mods & kShift) ch = shifted != 0 ? shifted : shiftedUs(ch);
  if ((modBits & kKittyCapsLockBit) && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) ch ^= 0x20;
  if (mods & kCtrl) ch = ctrlCode(ch);
  out.push_back(ch <= 0xFF ? charEvent(ch, mods, action) : keyEvent(Key::Other, mods, action));
}

void pushKittyKey(const Params& p, std::uint8_t extraMods, std::vector<KeyEvent>& out) {
  const std::uint32_t code = p.at(0);
  const std::uint8_t mods = p.mods(1) | extraMods;
  const KeyAction action = p.action(1);
  if (code == 0) return;
  for (const CodeKey& k : kKittyCodes) {
    if (k.code != code) continue;
    if (k.key == Key::Char) {
      out.push_back(charEvent(static_cast<unsigned char>(k.ch), mods, action));
    } else {
      out.push_back(keyEvent(k.key, mods, action));
    }
    return;
  }
  if (code >= kKittyPrivateFirst && code <= kKittyPrivateLast) {
    out.push_back(keyEvent(Key::Other, mods, action));
    return;
  }
  const std::uint32_t modBits = p.at(1) >= 1 ? p.at(1) - 1 : 0;
  pushCodeChar(code, p.at(0, 1), modBits, mods, action, out);
}

}  // namespace

// ---------------------------------------------------------------------------

void KeyDecoder::feed(std::string_view bytes, std::int64_t nowMs, std::vector<KeyEvent>& out) {
  flush(nowMs, out);
  for (const char c : bytes) step(static_cast<unsigned char>(c), out);
  if (!bytes.empty()) lastByteMs_ = nowMs;
}

void KeyDecoder::flush(std::int64_t nowMs, std::vector<KeyEvent>& out) {
  if (state_ == State::Ground || nowMs - lastByteMs_ < kEscTimeoutMs) return;
  const bool bare = paramLength_ == 0 && !intermediate_ && !overflow_;
  switch (state_) {
    case State::Escape:
      out.push_back(keyEvent(Key::Esc, escTwice_ ? kAlt : 0));
      break;
    case State::Csi:
      // Esc [ with nothing behind it was Alt+[.
      if (bare) out.push_back(charEvent('[', kAlt));
      break;
    case State::Ss3:
      if (bare) out.push_back(charEvent('O', kAlt));
      break;
    default:
      break;  // an unfinished sequence or character is dropped
  }
  state_ = State::Ground;
}

std::size_t KeyDecoder::heldBytes() const {
  switch (state_) {
    case State::Ground: return 0;
    case State::Escape: return escTwice_ ? 2 : 1;
    case State::Csi:
    case State::Ss3: return (seqMods_ != 0 ? 3 : 2) + paramLength_;
    case State::CsiBracket: return (seqMods_ != 0 ? 4 : 3);
    case State::Utf8: return utf8Held_ + (utf8Mods_ != 0 ? 1 : 0);
  }
  return 0;
}

void KeyDecoder::step(unsigned char byte, std::vector<KeyEvent>& out) {
  // A handler that meets a byte its sequence cannot hold returns to ground and
  // the byte is read again there, so the keys around a broken sequence survive.
  for (;;) {
    bool consumed = true;
    switch (state_) {
      case State::Ground: ground(byte, out); break;
      case State::Escape: consumed = escape(byte, out); break;
      case State::Csi: consumed = csi(byte, out); break;
      case State::CsiBracket: consumed = csiBracket(byte, out); break;
      case State::Ss3: consumed = ss3(byte, out); break;
      case State::Utf8: consumed = utf8(byte, out); break;
    }
    if (consumed) return;
    state_ = State::Ground;
  }
}

void KeyDecoder::ground(unsigned char byte, std::vector<KeyEvent>& out) {
  if (byte == kEscByte) {
    state_ = State::Escape;
    escTwice_ = false;
  } else if (byte < 0x80) {
    out.push_back(byteKey(byte, 0));
  } else {
    startUtf8(byte, 0);
  }
}

bool KeyDecoder::escape(unsigned char byte, std::vector<KeyEvent>& out) {
  if (byte == '[' || byte == 'O') {
    seqMods_ = escTwice_ ? kAlt : 0;  // rxvt sends Alt with a function key as Esc before its sequence
    startSequence(byte == '[' ? State::Csi : State::Ss3);
    return true;
  }
  if (escTwice_) {
    // Esc Esc then anything else: Alt+Esc, and the byte stands on its own.
    out.push_back(keyEvent(Key::Esc, kAlt));
    if (byte == kEscByte) {
      escTwice_ = false;  // a third Esc starts afresh
      return true;
    }
    return false;
  }
  if (byte == kEscByte) {
    escTwice_ = true;
    return true;
  }
  if (byte < 0x80) {
    out.push_back(byteKey(byte, kAlt));
    state_ = State::Ground;
  } else {
    startUtf8(byte, kAlt);
  }
  return true;
}

void KeyDecoder::startSequence(State state) {
  state_ = state;
  paramLength_ = 0;
  intermediate_ = false;
  overflow_ = false;
}

void KeyDecoder::keepParam(unsigned char byte) {
  if (intermediate_) return;  // parameter after intermediate: malformed, dropped at its final
  if (paramLength_ < params_.size()) {
    params_[paramLength_++] = static_cast<char>(byte);
  } else {
    overflow_ = true;
  }
}

bool KeyDecoder::paramsAreOneNumber() const {
  if (paramLength_ == 0 || overflow_ || intermediate_) return false;
  for (std::size_t i = 0; i < paramLength_; ++i) {
    if (params_[i] < '0' || params_[i] > '9') return false;
  }
  return true;
}

bool KeyDecoder::csi(unsigned char byte, std::vector<KeyEvent>& out) {
  if (byte >= 0x30 && byte <= 0x3F) {
    keepParam(byte);
    return true;
  }
  if (byte >= 0x20 && byte <= 0x2F) {
    // rxvt ends Shift with a numbered key in '$', which is an intermediate byte
    // by the grammar; after a lone number nothing else sends it.
    if (byte == '$' && paramsAreOneNumber()) {
      dispatchCsi('$', out);
      state_ = State::Ground;
    } else {
      intermediate_ = true;
    }
    return true;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    if (byte == '[' && paramLength_ == 0 && !intermediate_ && !overflow_) {
      state_ = State::CsiBracket;  // Linux console F1..F5: CSI [ A..E
      return true;
    }
    dispatchCsi(static_cast<char>(byte), out);
    state_ = State::Ground;
    return true;
  }
  // A control or 8-bit byte cannot be inside a sequence: the sequence is broken off.
  if (paramLength_ == 0 && !intermediate_ && !overflow_) out.push_back(charEvent('[', kAlt));
  return false;
}

bool KeyDecoder::csiBracket(unsigned char byte, std::vector<KeyEvent>& out) {
  if (byte < 0x40 || byte > 0x7E) return false;
  if (byte >= 'A' && byte <= 'E') {
    out.push_back(keyEvent(static_cast<Key>(static_cast<int>(Key::F1) + (byte - 'A')), seqMods_));
  }
  state_ = State::Ground;
  return true;
}

bool KeyDecoder::ss3(unsigned char byte, std::vector<KeyEvent>& out) {
  if (byte >= 0x30 && byte <= 0x3F) {
    keepParam(byte);
    return true;
  }
  if (byte >= 0x20 && byte <= 0x2F) {
    intermediate_ = true;
    return true;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    dispatchSs3(static_cast<char>(byte), out);
    state_ = State::Ground;
    return true;
  }
  if (paramLength_ == 0 && !intermediate_ && !overflow_) out.push_back(charEvent('O', kAlt));
  return false;
}

void KeyDecoder::dispatchCsi(char final, std::vector<KeyEvent>& out) {
  if (intermediate_ || overflow_) return;
  Params p;
  if (!parseParams(params(), p)) return;
  if (p.marker != 0) {
    // Terminal replies. kitty answers a query for its keyboard flags with CSI ? flags u.
    if (p.marker == '?' && final == 'u') {
      kittyFlags_ = p.at(0);
      kittyAnswered_ = true;
    }
    return;
  }
  // Focus reports: a bare CSI I or CSI O, which no key sends.
  if ((final == 'I' || final == 'O') && p.count == 0 && seqMods_ == 0) {
    focus_ = final == 'I' ? Focus::kIn : Focus::kOut;
    return;
  }
  const std::uint8_t mods = p.mods(1) | seqMods_;
  const KeyAction action = p.action(1);
  switch (final) {
    case '~':
    case '$':
    case '^':
    case '@': {
      if (final != '~' && p.count != 1) return;  // rxvt's suffixes follow a lone number
      const int suffixMods = final == '$' ? kShift : final == '^' ? kCtrl : final == '@' ? kCtrl | kShift : 0;
      if (final == '~' && p.at(0) == 27) {
        // xterm modifyOtherKeys: CSI 27 ; modifier ; code ~
        if (p.at(2) == 0) return;
        pushCodeChar(p.at(2), 0, 0, mods, action, out);
        return;
      }
      for (const NumberKey& k : kNumberKeys) {
        if (k.number == p.at(0)) {
          out.push_back(keyEvent(k.key, static_cast<std::uint8_t>(k.mods | suffixMods | mods), action));
          return;
        }
      }
      return;
    }
    case 'u':
      pushKittyKey(p, seqMods_, out);
      return;
    case 'Z':
      out.push_back(keyEvent(Key::Tab, mods | kShift, action));
      return;
    case 'P':
      // The Linux console's Pause is a bare CSI P; under kitty's "all keys as
      // escape codes" that is F1, and there Pause comes as CSI 57362 u.
      if (p.count == 0) {
        out.push_back(keyEvent((kittyFlags_ & kKittyAllKeysAsEscapes) ? Key::F1 : Key::Pause, seqMods_));
        return;
      }
      break;
    default:
      break;
  }
  if (p.count == 0) {
    for (const FinalKey& k : kRxvtArrowFinals) {
      if (k.final == final) {
        out.push_back(keyEvent(k.key, kShift | seqMods_));
        return;
      }
    }
  }
  // A cursor-position report (CSI row ; col R) reads as F3 only for row 1; no
  // query here asks for one.
  if (p.count >= 2 && p.at(0) != 1) return;
  for (const FinalKey& k : kCursorFinals) {
    if (k.final == final) {
      out.push_back(keyEvent(k.key, mods, action));
      return;
    }
  }
}

void KeyDecoder::dispatchSs3(char final, std::vector<KeyEvent>& out) {
  if (intermediate_ || overflow_) return;
  Params p;
  if (!parseParams(params(), p) || p.marker != 0) return;
  // Old xterm and konsole put the modifier alone after SS3 (SS3 2 P is Shift+F1).
  const std::uint8_t mods = (p.count >= 2 ? p.mods(1) : p.mods(0)) | seqMods_;
  for (const FinalKey& k : kCursorFinals) {
    if (k.final == final) {
      out.push_back(keyEvent(k.key, mods));
      return;
    }
  }
  if (final == 'M') {
    out.push_back(keyEvent(Key::KeypadEnter, mods));
    return;
  }
  for (const FinalChar& k : kKeypadFinals) {
    if (k.final == final) {
      out.push_back(charEvent(static_cast<unsigned char>(k.ch), mods));
      return;
    }
  }
  for (const FinalKey& k : kRxvtArrowFinals) {
    if (k.final == final) {
      out.push_back(keyEvent(k.key, kCtrl | mods));
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// UTF-8. xterm's default 8-bit meta sets bit 7 of the key's byte and sends the
// result as UTF-8, so U+0080..U+00FF are Alt with the byte below; a character
// above U+00FF is no key of the PC keyboard. Invalid bytes are dropped.

void KeyDecoder::startUtf8(unsigned char byte, std::uint8_t mods) {
  utf8Mods_ = mods;
  utf8Low_ = 0x80;
  utf8High_ = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    utf8Need_ = 1;
    utf8Code_ = byte & 0x1Fu;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    utf8Need_ = 2;
    utf8Code_ = byte & 0x0Fu;
    if (byte == 0xE0) utf8Low_ = 0xA0;   // overlong
    if (byte == 0xED) utf8High_ = 0x9F;  // surrogates
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    utf8Need_ = 3;
    utf8Code_ = byte & 0x07u;
    if (byte == 0xF0) utf8Low_ = 0x90;   // overlong
    if (byte == 0xF4) utf8High_ = 0x8F;  // above U+10FFFF
  } else {
    state_ = State::Ground;  // a continuation byte or a byte UTF-8 never uses
    return;
  }
  utf8Held_ = 1;
  state_ = State::Utf8;
}

bool KeyDecoder::utf8(unsigned char byte, std::vector<KeyEvent>& out) {
  if (byte < utf8Low_ || byte > utf8High_) return false;  // broken character: dropped
  utf8Code_ = (utf8Code_ << 6) | (byte & 0x3Fu);
  utf8Low_ = 0x80;
  utf8High_ = 0xBF;
  ++utf8Held_;
  if (--utf8Need_ > 0) return true;
  if (utf8Code_ <= 0xFF) {
    out.push_back(byteKey(static_cast<unsigned char>(utf8Code_ - 0x80), utf8Mods_ | kAlt));
  } else {
    out.push_back(keyEvent(Key::Other, utf8Mods_));
  }
  state_ = State::Ground;
  return true;
}

}  // namespace kaldo
