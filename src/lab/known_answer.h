// The known-answer digest: a fixed stream of operand sets, the same on every
// machine, evaluated in x87 extended precision and folded into 64 bits.
//
// The stream is the kernel's own generator seeded with kSeed, which no time of
// day gives, so it is no run's stream; the digest is FNV-1a (64-bit) over the
// ten significant bytes of each 80-bit result in order. Every sound CPU of one
// model running one build on one C library gives the same digest: a report
// that gathers them from many machines sees a chip-wide fault that no check
// inside one machine can (README, "A run that checks itself").
//
// A KnownAnswer is evaluated in steps, so that the run's thread can spread it
// over passes (kStep sets, about 1.7 ms, at a time) and no poll point waits
// long for it. Nothing here allocates.
#pragma once

#include <cstdint>

#include "workload/calc_kernel.h"

namespace kaldo {

class KnownAnswer {
 public:
  static constexpr int kCount = 4096;      // operand sets in the stream
  static constexpr int kStep = 512;        // sets a step evaluates at most
  static constexpr float kSeed = -1.0f;    // no time of day: the stream of no run
  using Evaluation = long double (*)(const CalcKernel::Operands&);

  KnownAnswer() { restart(); }
  // Back to the stream's first set and an empty digest.
  void restart();
  // Evaluates up to `sets` more of the stream with `evaluation`; each result
  // also goes to values[index] when `values` is given (kCount entries). True
  // once the whole stream is done.
  bool step(Evaluation evaluation, int sets = kStep, long double* values = nullptr);
  bool done() const { return next_ >= kCount; }
  int evaluated() const { return next_; }
  std::uint64_t digest() const { return digest_; }

  // The set at `index` of the stream, for a record that names it.
  static CalcKernel::Operands operandsAt(int index);
  // The digest of `count` results, as step() folds them.
  static std::uint64_t digestOf(const long double* values, int count);
  static std::uint64_t fold(std::uint64_t digest, long double value);
  static constexpr std::uint64_t kEmpty = 0xcbf29ce484222325ULL;  // FNV-1a's offset basis

 private:
  CalcKernel kernel_;
  int next_ = 0;
  std::uint64_t digest_ = kEmpty;
};

}  // namespace kaldo
