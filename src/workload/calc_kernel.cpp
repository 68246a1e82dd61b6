#include "workload/calc_kernel.h"

#include <bit>
#include <cmath>

namespace kaldo {

namespace {

// PCG32 (XSH RR): 64-bit LCG state, permuted 32-bit output. Chosen because it passes
// TestU01's BigCrush, its high bits are its best bits (we keep the top 24), it needs
// no table, and the increment selects one of 2^63 distinct streams.
constexpr std::uint64_t kPcgMultiplier = 6364136223846793005ULL;

// SplitMix64 finaliser: every input bit flips about half the output bits, so two
// times one hundredth apart give unrelated seeds.
constexpr std::uint64_t mix64(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// sqrt(ln(((d^c)^b)^a)) with a..d in draw order: the last drawn is the innermost base.
long double groupRoot(long double a, long double b, long double c, long double d) {
  long double p = CalcKernel::power(d, c);
  p = CalcKernel::power(p, b);
  p = CalcKernel::power(p, a);
  return sqrtl(logl(p));
}

}  // namespace

void CalcKernel::reseed(float secondsSinceMidnight) {
  // The bit pattern is exact: below 86400 a single resolves 1/128 s, finer than a hundredth.
  const std::uint64_t bits = std::bit_cast<std::uint32_t>(secondsSinceMidnight);
  const std::uint64_t initState = mix64(bits);
  const std::uint64_t stream = mix64(initState ^ bits);
  // The usual PCG seeding: pick the stream, step once, add the state, step again.
  increment_ = (stream << 1) | 1u;
  state_ = 0;
  drawBits();
  state_ += initState;
  drawBits();
}

std::uint32_t CalcKernel::drawBits() {
  const std::uint64_t old = state_;
  state_ = old * kPcgMultiplier + increment_;
  const auto xorShifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
  const auto rotation = static_cast<int>(old >> 59);
  return std::rotr(xorShifted, rotation) >> 8;
}

long double CalcKernel::drawOperand() {
  // k < 2^24 fits a single's significand, so r and 6*r + 1 are exact.
  const float r = static_cast<float>(drawBits()) * 0x1p-24f;
  return 6.0L * static_cast<long double>(r) + 1.0L;
}

double CalcKernel::calculate() {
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

double CalcKernel::burnIn(const std::array<long double, kOperands>& d) {
  const long double t = groupRoot(d[0], d[1], d[2], d[3]);
  const long double u = groupRoot(d[4], d[5], d[6], d[7]);
  return static_cast<double>(power(u, t));
}

long double CalcKernel::power(long double x, long double y) {
  // powl forms 2^(y*log2 x) with extra internal bits, so nested powers keep their
  // accuracy; and as C's Annex F asks (glibc follows it), it gives exactly 1 for
  // y = 0 (x = 0 included) and exactly +0 for x = +0, y > 0, so no test of ours
  // costs the load anything.
  return powl(x, y);
}

}  // namespace kaldo
