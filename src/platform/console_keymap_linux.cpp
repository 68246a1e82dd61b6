/*
 * Answers which keysym a keycode gives in a table, whose number is a set of modifier bits. One
 * keymap copies the kernel's entries into a flat array, and load must succeed before its lookups
 * give anything but holes. The other keeps no state and computes each answer, trying the keypad
 * first and then the character rows.
 */
#include "platform/console_keymap_linux.h"

#include <string_view>

#include <linux/kd.h>
#include <linux/keyboard.h>
#include <sys/ioctl.h>

namespace kaldo {
namespace {

bool inRange(int table, int keycode) {
  return table >= 0 && table < Keymap::kTables && keycode >= 0 && keycode < Keymap::kKeycodes;
}

// The character keys of the US layout, row by row from a first keycode.
struct KeyRow {
  // Index i in both strings is keycode firstKeycode + i; lookups check only plain's length, so
  // shifted must be as long.
  int firstKeycode;
  std::string_view plain;
  std::string_view shifted;
};
constexpr KeyRow kUsRows[] = {
    {2, "1234567890-=", "!@#$%^&*()_+"},
    {16, "qwertyuiop[]", "QWERTYUIOP{}"},
    {30, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {43, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    {57, " ", " "},
    {86, "<", ">"},  // the extra key of the 102-key keyboard
};

// Ctrl with the keys that are not letters: only these have a control code.
struct CtrlCode {
  int keycode;
  std::uint8_t code;
};
constexpr CtrlCode kUsCtrlCodes[] = {
    {3, 0},   {4, 27},  {5, 28},  {6, 29},  {7, 30},   {8, 31},  {9, 127},
    {12, 31}, {26, 27}, {27, 29}, {41, 0},  {43, 28},  {53, 127}, {57, 0},
};

struct PadKey {
  int keycode;
  std::uint16_t keysym;
};
constexpr PadKey kUsPad[] = {
    {55, K_PSTAR}, {71, K_P7}, {72, K_P8},     {73, K_P9}, {74, K_PMINUS}, {75, K_P4},
    {76, K_P5},    {77, K_P6}, {78, K_PPLUS},  {79, K_P1}, {80, K_P2},     {81, K_P3},
    {82, K_P0},    {83, K_PDOT}, {96, K_PENTER}, {98, K_PSLASH},
};

}  // namespace

bool ConsoleKeymap::load(int fd) {
  loaded_ = false;
  for (int t = 0; t < kTables; ++t) {
    for (int k = 0; k < kKeycodes; ++k) {
      kbentry e{};
      e.kb_table = static_cast<unsigned char>(t);
      e.kb_index = static_cast<unsigned char>(k);
      if (ioctl(fd, KDGKBENT, &e) != 0) {
        if (t == 0 && k == 0) return false;  // not a console
        // Only a refusal of the very first entry ends the load; a later one costs just that entry.
        e.kb_value = K_HOLE;
      }
      entries_[static_cast<std::size_t>(t * kKeycodes + k)] = e.kb_value;
    }
  }
  loaded_ = true;
  return true;
}

std::uint16_t ConsoleKeymap::entry(int table, int keycode) const {
  if (!loaded_ || !inRange(table, keycode)) return K_HOLE;
  return entries_[static_cast<std::size_t>(table * kKeycodes + keycode)];
}

std::uint16_t UsKeymap::entry(int table, int keycode) const {
  if (!inRange(table, keycode)) return K_HOLE;
  // Keypad keys come before the modifier tests, so they give the same keysym in every table.
  for (const PadKey& p : kUsPad) {
    if (p.keycode == keycode) return p.keysym;
  }
  if (table & kAltGrTable) return K_HOLE;  // the US layout has no AltGr characters

  for (const KeyRow& row : kUsRows) {
    const int i = keycode - row.firstKeycode;
    if (i < 0 || i >= static_cast<int>(row.plain.size())) continue;

    const auto plain = static_cast<std::uint8_t>(row.plain[i]);
    const bool letter = plain >= 'a' && plain <= 'z';
    std::uint8_t ch = static_cast<std::uint8_t>((table & kShiftTable) ? row.shifted[i] : row.plain[i]);
    int type = letter ? KT_LETTER : KT_LATIN;
    if (table & kCtrlTable) {
      // Ctrl overrides Shift: keycode 31 is index 1 of the row from 30, so 's' becomes 19 with or
      // without Shift.
      type = KT_LATIN;
      if (letter) {
        ch = static_cast<std::uint8_t>(plain - 'a' + 1);
      } else {
        // Code 0 is a valid result, as for keycode 3, so a match needs its own flag.
        bool found = false;
        for (const CtrlCode& c : kUsCtrlCodes) {
          if (c.keycode == keycode) { ch = c.code; found = true; }
        }
        if (!found) return K_HOLE;
      }
    }
    // Alt comes last and changes only the type, so Ctrl+Alt+s keeps the value 19.
    if (table & kAltTable) type = KT_META;
    return static_cast<std::uint16_t>(K(type, ch));
  }
  return K_HOLE;
}

}  // namespace kaldo
