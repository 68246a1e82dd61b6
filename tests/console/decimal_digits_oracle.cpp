// The sixteen-digit conversion against std::to_chars on ten million values of
// each kind, spread over a few threads. A binary of its own, outside the unit
// tests (and their sanitizer builds), since it takes several seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "console/decimal_digit_samples.h"
#include "console/decimal_digits.h"

namespace kaldo {
namespace {

using digit_samples::Kind;

constexpr long kValuesPerKind = 10'000'000;

struct Tally {
  std::atomic<long> checked{0};
  std::atomic<long> undecided{0};
  std::atomic<long> disagreed{0};
  std::atomic<double> firstDisagreement{0};
};

// A decided rounding must be the library's: away from a tie the nearest
// sixteen-digit decimal is unique.
void checkSlice(Kind kind, std::uint64_t seed, long count, Tally& tally) {
  digit_samples::Stream stream(kind, seed);
  long undecided = 0, disagreed = 0;
  for (long i = 0; i < count; ++i) {
    const double v = stream.next();
    SixteenDigits fast;
    if (!decideSixteenDigits(v, fast)) {
      ++undecided;
      continue;
    }
    const SixteenDigits oracle = sixteenDigitsByLibrary(v);
    if (fast.significand != oracle.significand || fast.leadPower != oracle.leadPower) [[unlikely]] {
      if (disagreed++ == 0) tally.firstDisagreement = v;
    }
  }
  tally.checked += count;
  tally.undecided += undecided;
  tally.disagreed += disagreed;
}

class DecimalDigitsOracleTest : public testing::TestWithParam<Kind> {};

TEST_P(DecimalDigitsOracleTest, AgreesWithTheLibraryOnTenMillionValues) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  Tally tally;
  std::vector<std::thread> slices;
  for (unsigned t = 0; t < threads; ++t) {
    const long count = kValuesPerKind / threads + (t == 0 ? kValuesPerKind % threads : 0);
    slices.emplace_back(checkSlice, GetParam(), 1000 + t, count, std::ref(tally));
  }
  for (auto& s : slices) s.join();
  std::printf("%s: %ld values, %ld left to the library (%.3f %%)\n", digit_samples::nameOf(GetParam()),
              tally.checked.load(), tally.undecided.load(),
              100.0 * static_cast<double>(tally.undecided) / static_cast<double>(tally.checked));
  EXPECT_EQ(tally.checked, kValuesPerKind);
  EXPECT_EQ(tally.disagreed, 0) << "first at " << std::hexfloat << tally.firstDisagreement.load();
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DecimalDigitsOracleTest,
                         testing::Values(Kind::KernelResults, Kind::RandomBits, Kind::LogUniform, Kind::NextToTies),
                         [](const testing::TestParamInfo<Kind>& info) { return digit_samples::identifierOf(info.param); });

}  // namespace
}  // namespace kaldo
