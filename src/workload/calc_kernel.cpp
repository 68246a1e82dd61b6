#include "workload/calc_kernel.h"

#include <bit>
#include <cmath>

namespace kaldo {

namespace {

// SplitMix64 finaliser: every input bit flips about half the output bits, so two
// times one hundredth apart give unrelated seeds.
constexpr std::uint64_t mix64(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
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

double CalcKernel::burnIn(const Operands& d) { return static_cast<double>(burnInExtended(d)); }

long double CalcKernel::burnInExtended(const Operands& d) {
  const long double t = groupRoot(d[0], d[1], d[2], d[3]);
  const long double u = groupRoot(d[4], d[5], d[6], d[7]);
  return power(u, t);
}

}  // namespace kaldo
