/*
 * Evaluates a fixed stream of operand sets in steps and folds the results into a running digest.
 * restart() resets generator, position and digest together, and step() advances them together;
 * operandsAt() and digestOf() rebuild a set or a digest without a running object.
 */
#include "lab/known_answer.h"

#include <cstring>

namespace kaldo {

namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr int kSignificantBytes = 10;  // the x87 format: 64-bit significand, sign and exponent

CalcKernel::Operands draw(CalcKernel& kernel) {
  CalcKernel::Operands d;
  for (auto& operand : d) operand = kernel.drawOperand();
  return d;
}

}  // namespace

void KnownAnswer::restart() {
  kernel_.reseed(kSeed);
  next_ = 0;
  digest_ = kEmpty;
}

bool KnownAnswer::step(Evaluation evaluation, int sets, long double* values) {
  // Stops at the stream's end whatever `sets` asks; at 512 a step, eight steps cover the 4096.
  for (int i = 0; i < sets && next_ < kCount; ++i, ++next_) {
    const long double value = evaluation(draw(kernel_));
    if (values) values[next_] = value;
    digest_ = fold(digest_, value);
  }
  return done();
}

CalcKernel::Operands KnownAnswer::operandsAt(int index) {
  CalcKernel kernel;
  kernel.reseed(kSeed);
  // Earlier sets are drawn and dropped to bring the generator to `index`, so the cost grows with
  // it.
  for (int i = 0; i < index; ++i) draw(kernel);
  return draw(kernel);
}

std::uint64_t KnownAnswer::fold(std::uint64_t digest, long double value) {
  // The six bytes of padding above the ten are whatever the store left there.
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &value, sizeof value);
  for (int i = 0; i < kSignificantBytes; ++i) digest = (digest ^ bytes[i]) * kFnvPrime;
  return digest;
}

std::uint64_t KnownAnswer::digestOf(const long double* values, int count) {
  std::uint64_t digest = kEmpty;
  for (int i = 0; i < count; ++i) digest = fold(digest, values[i]);
  return digest;
}

}  // namespace kaldo
