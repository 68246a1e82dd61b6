// The burn-in load: one fixed expression of powers, natural logarithms and square
// roots on eight fresh pseudo-random operands, evaluated in x87 extended precision
// and reduced to a double only at the end; and the generator that feeds it.
//
// One calculation: draw d1..d4; p = ((d4^d3)^d2)^d1; t = sqrt(ln p); draw d5..d8;
// q = ((d8^d7)^d6)^d5; u = sqrt(ln q); value = u^t as a double, in [0, 3.06e36).
// Every operand is d = 6*r + 1 with r = k / 2^24, k a whole number in [0, 2^24).
#pragma once

#include <array>
#include <bit>
#include <cmath>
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
  using Operands = std::array<long double, kOperands>;  // d1..d8 in draw order

  // Sets the generator anew from the time of day: seconds since local midnight
  // with hundredths (45296.25f at 12:34:56.25). Equal times give equal streams;
  // nearby times give unrelated ones.
  void reseed(float secondsSinceMidnight);

  // One draw k in [0, 2^24); r = k / 2^24.
  std::uint32_t drawBits() {
    // PCG32 (XSH RR): 64-bit LCG state, permuted 32-bit output. Chosen because it
    // passes TestU01's BigCrush, its high bits are its best bits (we keep the top
    // 24), it needs no table, and the increment selects one of 2^63 distinct streams.
    const std::uint64_t old = state_;
    state_ = old * kPcgMultiplier + increment_;
    const auto xorShifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
    const auto rotation = static_cast<int>(old >> 59);
    return std::rotr(xorShifted, rotation) >> 8;
  }

  // One draw r, returned as 6*r + 1 (exact; 1 <= d < 7, and exactly 1 when r is 0).
  long double drawOperand() {
    // k < 2^24 fits a single's significand, so r and 6*r + 1 are exact.
    const float r = static_cast<float>(drawBits()) * 0x1p-24f;
    return 6.0L * static_cast<long double>(r) + 1.0L;
  }

  // One calculation on eight fresh draws, in the order above. Never fails.
  // Always inlined where it is called: out of line, the run's loop did 0.2 to
  // 0.6 % fewer calculations a second, side by side with the inlined one.
  [[gnu::always_inline]] double calculate() {
    // Named locals fix the draw order, which argument evaluation would not.
    const long double d1 = drawOperand();
    const long double d2 = drawOperand();
    const long double d3 = drawOperand();
    const long double d4 = drawOperand();
    const long double t = groupRoot(d1, d2, d3, d4);
    const long double d5 = drawOperand();
    const long double d6 = drawOperand();
    const long double d7 = drawOperand();
    const long double d8 = drawOperand();
    const long double u = groupRoot(d5, d6, d7, d8);
    return static_cast<double>(power(u, t));
  }

  // The same expression as a pure function of its operands, d[0]..d[7] being
  // d1..d8 in draw order; calculate() gives exactly burnIn of its eight draws.
  static double burnIn(const Operands& d);
  // The expression's last power as the 80-bit value it is, before it becomes
  // the double that calculate() and burnIn give: burnIn(d) is exactly
  // static_cast<double>(burnInExtended(d)).
  static long double burnInExtended(const Operands& d);

  // x^y for x >= 0, y >= 0: exactly 1 when y is 0 (x = 0 included), exactly 0 when
  // x is 0 and y > 0, otherwise 2^(y*log2 x) in extended precision.
  static long double power(long double x, long double y) {
    // powl forms 2^(y*log2 x) with extra internal bits, so nested powers keep their
    // accuracy; and as C's Annex F asks (glibc follows it), it gives exactly 1 for
    // y = 0 (x = 0 included) and exactly +0 for x = +0, y > 0, so no test of ours
    // costs the load anything.
    return powl(x, y);
  }

 private:
  static constexpr std::uint64_t kPcgMultiplier = 6364136223846793005ULL;

  // sqrt(ln(((d^c)^b)^a)) with a..d in draw order: the last drawn is the innermost base.
  static long double groupRoot(long double a, long double b, long double c, long double d) {
    long double p = power(d, c);
    p = power(p, b);
    p = power(p, a);
    return sqrtl(logl(p));
  }

  std::uint64_t state_ = 0x853c49e6748fea9bULL;  // never drawn from before the first reseed
  std::uint64_t increment_ = 0xda3e39cb94b95bdbULL;
};

}  // namespace kaldo
