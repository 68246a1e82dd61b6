// Turns the PC keyboard's own bytes, as the Linux console gives them in raw
// keyboard mode (scan code set 1, a make code for a press, make | 0x80 for a
// release), into key events with presses, repeats and releases.
//
// Keys whose meaning is fixed by their place on a PC keyboard are decided by
// their scan code: Esc, Tab, Backspace, Enter, F1 to F12, the modifiers and
// the locks, the grey cursor block, the keypad, Print Screen, Pause and Break.
// Every other key types what the console's loaded keymap says for it, so a
// German or French layout types the characters printed on its keys.
//
// Pure: bytes go in, events come out; no I/O. The decoder tracks the modifier
// keys and the three locks itself: in raw mode the kernel translates no key and
// toggles no lock.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

#include "console/key_event.h"

namespace kaldo {

// The console's keymap as the kernel keeps it. table is the kernel's modifier
// combination (shift 1, altgr 2, ctrl 4, alt 8), keycode the kernel's key
// number. The entry is the kernel's keysym: type in the high byte (KT_LATIN,
// KT_LETTER, KT_META, ...), value in the low byte; K_HOLE where the key means
// nothing. An entry of 0x1000 or more is a Unicode character c given as
// c ^ 0xF000, as a keymap loaded for Unicode mode reads back.
class Keymap {
 public:
  static constexpr int kShiftTable = 1;
  static constexpr int kAltGrTable = 2;
  static constexpr int kCtrlTable = 4;
  static constexpr int kAltTable = 8;
  static constexpr int kTables = 16;    // every combination of the four
  static constexpr int kKeycodes = 128;  // every keycode a PC keyboard has

  virtual ~Keymap() = default;
  virtual std::uint16_t entry(int table, int keycode) const = 0;
};

class ScancodeDecoder {
 public:
  // Lock bits, in the order the console's keyboard flags use.
  static constexpr std::uint8_t kScrollLock = 1;
  static constexpr std::uint8_t kNumLock = 2;
  static constexpr std::uint8_t kCapsLock = 4;

  // The keymap must outlive the decoder.
  explicit ScancodeDecoder(const Keymap& keymap) : keymap_(keymap) {}

  // Feeds bytes; appends the decoded events to out. A sequence split across
  // feeds decodes as if it had come in one piece.
  void feed(std::string_view bytes, std::vector<KeyEvent>& out);

  // True while the bytes of an unfinished sequence (E0 or E1 prefix) are held.
  bool pending() const { return prefix_ != Prefix::None; }

  // The locks in force: set from the console's flags at start, toggled by the
  // lock keys afterwards.
  void setLocks(std::uint8_t locks) { locks_ = locks & (kScrollLock | kNumLock | kCapsLock); }
  std::uint8_t locks() const { return locks_; }
  // True once after a lock key changed the locks, so the lights can follow.
  bool takeLocksChanged() { const bool changed = locksChanged_; locksChanged_ = false; return changed; }

  // Forgets held keys and any unfinished sequence; keeps the locks. For when
  // the keyboard was out of the decoder's sight (a stop and a continue).
  void reset();

 private:
  enum class Prefix : std::uint8_t { None, E0, E1First, E1Second };
  enum Modifier : std::uint8_t { kShiftKey, kCtrlKey, kAltKey, kAltGrKey, kModifierCount };

  void plainCode(std::uint8_t code, bool release, std::vector<KeyEvent>& out);
  void e0Code(std::uint8_t code, bool release, std::vector<KeyEvent>& out);
  void pauseCode(std::vector<KeyEvent>& out);

  // Marks the key (scan code, 0x80 added for the E0 keys) down or up and gives the action.
  KeyAction track(int index, bool release);
  void modifierKey(int index, Modifier modifier, bool release, std::vector<KeyEvent>& out);
  void lockKey(int index, Key key, std::uint8_t lock, bool release, std::vector<KeyEvent>& out);
  void emit(Key key, int index, bool release, std::vector<KeyEvent>& out);
  KeyEvent keypadEvent(std::uint8_t padValue, KeyAction action) const;
  KeyEvent keymapEvent(int keycode, KeyAction action) const;

  bool held(Modifier m) const { return heldCount_[m] != 0; }
  std::uint8_t mods() const;
  int table() const;

  const Keymap& keymap_;
  Prefix prefix_ = Prefix::None;
  std::uint8_t e1First_ = 0;
  std::uint8_t locks_ = 0;
  bool locksChanged_ = false;
  std::uint8_t heldCount_[kModifierCount] = {};
  std::bitset<256> down_;
};

}  // namespace kaldo
