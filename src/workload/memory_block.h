// The 256K memory block: 32767 doubles held for the whole program. After every
// calculation its value is added into the pass's element and the element is
// cleared again, so the block is all zero between passes; the element moves on
// by one after each pass. Every access really reaches memory (volatile): the
// traffic is part of the load, even though the element always ends up 0.
#pragma once

#include <cstdint>
#include <memory>

namespace kaldo {

class MemoryBlock {
 public:
  static constexpr int kElements = 32767;         // indexes 0 to 32766
  static constexpr double kWrapIndex = 32767;     // becomes 1 at the advance

  // Allocates the block with every element 0; nullptr when the memory cannot be had.
  static std::unique_ptr<MemoryBlock> create();

  // Sets the block byte counter from the calculation count: (calcCount mod
  // 32000) * 8, rounded to a 32-bit integer. Depends on nothing but the count.
  static void updateByteCounter(double calcCount, std::int32_t& blockBytes);

  // What the add half of the block step read from the element and stored back.
  struct Added {
    double before;  // the element before the add: 0 in a sound block
    double sum;     // before + value, reduced to double: what it now holds
  };

  // The two halves of the block step, each its own step in the pass.
  Added addValue(double blockIndex, double value);
  void clearElement(double blockIndex);

  // The advance to the next pass's element: adds 1 to blockIndex; then, as
  // steps of their own, the test for 32767 and the setting to 1. `pollPoint`
  // runs in front of each of the three, so the menu can come up between them.
  template <class PollPoint>
  static void advance(double& blockIndex, PollPoint&& pollPoint) {
    pollPoint();
    blockIndex = blockIndex + 1;
    pollPoint();
    if (blockIndex != kWrapIndex) return;
    pollPoint();
    blockIndex = 1;
  }

  double element(int index) const { return cells_[index]; }

  ~MemoryBlock();
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;

 private:
  explicit MemoryBlock(volatile double* cells) : cells_(cells) {}
  static std::int16_t indexOf(double blockIndex);

  volatile double* cells_;
};

}  // namespace kaldo
