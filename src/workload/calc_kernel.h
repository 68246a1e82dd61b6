// The burn-in load: one fixed expression of powers, natural logarithms and square
// roots on eight fresh pseudo-random operands, evaluated in x87 extended precision
// and reduced to a double only at the end; and the generator that feeds it.
//
// One calculation: draw d1..d4; p = ((d4^d3)^d2)^d1; t = sqrt(ln p); draw d5..d8;
// q = ((d8^d7)^d6)^d5; u = sqrt(ln q); value = u^t as a double, in [0, 3.06e36).
// Every operand is d = 6*r + 1 with r = k / 2^24, k a whole number in [0, 2^24).
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#if !defined(__x86_64__)
#error "kaldo needs the x87 80-bit extended format for its workload: build it for x86-64 with GCC or Clang"
#endif
static_assert(std::numeric_limits<long double>::digits == 64,
              "kaldo needs long double to be the x87 80-bit extended format (64-bit significand): "
              "build for x86-64 with GCC or Clang, without -mlong-double-64 or -mlong-double-128");

namespace kaldo {

class CalcKernel {
 public:
  static constexpr int kOperands = 8;
  static constexpr std::uint32_t kDrawRange = 1u << 24;  // k is in [0, kDrawRange)

  // Sets the generator anew from the time of day: seconds since local midnight
  // with hundredths (45296.25f at 12:34:56.25). Equal times give equal streams;
  // nearby times give unrelated ones.
  void reseed(float secondsSinceMidnight);

  // One draw k in [0, 2^24); r = k / 2^24.
  std::uint32_t drawBits();

  // One draw r, returned as 6*r + 1 (exact; 1 <= d < 7, and exactly 1 when r is 0).
  long double drawOperand();

  // One calculation on eight fresh draws, in the order above. Never fails.
  double calculate();

  // The same expression as a pure function of its operands, d[0]..d[7] being
  // d1..d8 in draw order; calculate() gives exactly burnIn of its eight draws.
  static double burnIn(const std::array<long double, kOperands>& d);

  // x^y for x >= 0, y >= 0: exactly 1 when y is 0 (x = 0 included), exactly 0 when
  // x is 0 and y > 0, otherwise 2^(y*log2 x) in extended precision.
  static long double power(long double x, long double y);

 private:
  std::uint64_t state_ = 0x853c49e6748fea9bULL;  // never drawn from before the first reseed
  std::uint64_t increment_ = 0xda3e39cb94b95bdbULL;
};

}  // namespace kaldo
