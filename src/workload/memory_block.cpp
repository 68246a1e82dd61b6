#include "workload/memory_block.h"

#include <cfenv>
#include <cmath>
#include <emmintrin.h>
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
// rounding mode, in one instruction instead of a library call: the SSE2
// conversion rounds by the current mode. For values within the 32-bit range.
inline std::int32_t roundedToEven(double x) { return _mm_cvtsd_si32(_mm_set_sd(x)); }

}  // namespace

void MemoryBlock::updateByteCounter(double calcCount, std::int32_t& blockBytes) {
  const double remainder = calcCount - std::floor(calcCount / 32000) * 32000;
  blockBytes = roundedToEven(remainder * 8);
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
