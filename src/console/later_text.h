// A text that the screen model makes only when somebody looks at it.
//
// The sample row is written after every calculation, some three hundred
// thousand times a second, and a terminal shows perhaps one of those writes
// in five thousand. So such a write keeps only its value; the text is made
// when the screen is read or when another change could touch its cells, and
// the screen then holds exactly what writing every text in turn would have
// left, the residues of longer earlier texts included (TextConsole).
#pragma once

#include <cstdint>

namespace kaldo {

class LaterText {
 public:
  static constexpr int kMaxLength = 40;
  // Room a maker may use behind its text (whole-block stores past the end).
  static constexpr int kRoom = kMaxLength + 48;
  static constexpr int kSlots = 4;

  // `slot` (0 to kSlots - 1) is which of the console's places for pending
  // writes this maker's writes use; makers written at the same time keep
  // apart by taking different ones (sharing one is correct, only slower).
  explicit LaterText(int slot) : slot_(slot & (kSlots - 1)) {}
  virtual ~LaterText() = default;
  int slot() const { return slot_; }
  // The text for `payload` into out[0, kRoom); its length, 1 to kMaxLength.
  virtual int put(std::uint64_t payload, char* out) const = 0;
  // At least the length that put gives for `payload`, and cheap: deciding
  // whether an earlier text still shows behind a later one must not need
  // the text itself.
  virtual int lengthBound(std::uint64_t payload) const = 0;

 private:
  int slot_;
};

}  // namespace kaldo
