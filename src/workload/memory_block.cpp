#include "workload/memory_block.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <new>

namespace kaldo {

std::unique_ptr<MemoryBlock> MemoryBlock::create() {
  // calloc: every element 0 at creation, and a failure we can report rather than throw.
  auto* cells = static_cast<double*>(std::calloc(kElements, sizeof(double)));
  if (!cells) return nullptr;
  return std::unique_ptr<MemoryBlock>(new (std::nothrow) MemoryBlock(cells));
}

MemoryBlock::~MemoryBlock() { std::free(const_cast<double*>(cells_)); }

namespace {

// To the nearest whole number, ties to even, like nearbyint under the default
// rounding mode but without a library call: adding and taking away 2^52 leaves
// no bit behind the point. For |x| < 2^52 (ours are block indexes and byte counts).
inline double roundedToEven(double x) {
  constexpr double kShift = 0x1p52;
  return x < 0 ? -((-x + kShift) - kShift) : (x + kShift) - kShift;
}

}  // namespace

std::int32_t MemoryBlock::byteCounterOf(double calcCount) {
  const double remainder = calcCount - std::floor(calcCount / 32000) * 32000;
  return static_cast<std::int32_t>(roundedToEven(remainder * 8));
}

std::int16_t MemoryBlock::indexOf(double blockIndex) {
  return static_cast<std::int16_t>(roundedToEven(blockIndex));
}

void MemoryBlock::addValue(double blockIndex, double value) {
  const auto i = indexOf(blockIndex);
  // Read, add in extended precision, store the sum reduced to double.
  const long double sum = static_cast<long double>(cells_[i]) + static_cast<long double>(value);
  cells_[i] = static_cast<double>(sum);
}

void MemoryBlock::clearElement(double blockIndex) { cells_[indexOf(blockIndex)] = 0.0; }

}  // namespace kaldo
