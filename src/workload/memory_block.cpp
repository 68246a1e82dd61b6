#include "workload/memory_block.h"

#include <cfenv>
#include <cmath>
#include <new>

#include "workload/zeroed_memory.h"

namespace kaldo {

std::unique_ptr<MemoryBlock> MemoryBlock::create() {
  double* cells = allocateZeroed(kElements);
  if (!cells) return nullptr;
  auto block = std::unique_ptr<MemoryBlock>(new (std::nothrow) MemoryBlock(cells));
  if (!block) releaseZeroed(cells);
  return block;
}

MemoryBlock::~MemoryBlock() { releaseZeroed(const_cast<double*>(cells_)); }

namespace {

// To the nearest whole number, ties to even, like nearbyint under the default
// rounding mode but without a library call: adding and taking away 2^52 leaves
// no bit behind the point. For |x| < 2^52 (ours are block indexes and byte counts).
inline double roundedToEven(double x) {
  constexpr double kShift = 0x1p52;
  return x < 0 ? -((-x + kShift) - kShift) : (x + kShift) - kShift;
}

}  // namespace

void MemoryBlock::updateByteCounter(double calcCount, std::int32_t& blockBytes) {
  const double remainder = calcCount - std::floor(calcCount / 32000) * 32000;
  blockBytes = static_cast<std::int32_t>(roundedToEven(remainder * 8));
}

std::int16_t MemoryBlock::indexOf(double blockIndex) {
  return static_cast<std::int16_t>(roundedToEven(blockIndex));
}

MemoryBlock::Added MemoryBlock::addValue(double blockIndex, double value) {
  const auto i = indexOf(blockIndex);
  // Read, add in extended precision, store the sum reduced to double.
  const double before = cells_[i];
  const auto sum = static_cast<double>(static_cast<long double>(before) + static_cast<long double>(value));
  cells_[i] = sum;
  return {before, sum};
}

void MemoryBlock::clearElement(double blockIndex) { cells_[indexOf(blockIndex)] = 0.0; }

}  // namespace kaldo
