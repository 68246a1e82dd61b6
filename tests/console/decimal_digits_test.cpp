#include "console/decimal_digits.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "console/decimal_digit_samples.h"
#include "console/powers_of_ten_table.h"

namespace kaldo {
namespace {

using digit_samples::Kind;

std::string shown(const SixteenDigits& d) {
  return std::to_string(d.significand) + "e" + std::to_string(d.leadPower);
}

// Every entry is the 128 leading bits of 10^n, rounded down: computed again in
// 2000-bit arithmetic, rounded down where 10^n is not exact.
TEST(DecimalDigitsTest, PowersOfTenTableHoldsTheLeading128BitsRoundedDown) {
  mpfr_t x, word;
  mpfr_init2(x, 2000);
  mpfr_init2(word, 2000);
  for (int n = powers_of_ten::kMinPowerOfTen; n <= powers_of_ten::kMaxPowerOfTen; ++n) {
    SCOPED_TRACE(n);
    mpfr_set_ui(x, 10, MPFR_RNDN);
    mpfr_pow_si(x, x, n, MPFR_RNDD);
    // scale into [2^127, 2^128) and cut off the fraction
    mpfr_mul_2si(x, x, 128 - mpfr_get_exp(x), MPFR_RNDN);
    mpfr_floor(x, x);
    mpfr_div_2ui(word, x, 64, MPFR_RNDN);
    mpfr_floor(word, word);
    const unsigned long high = mpfr_get_ui(word, MPFR_RNDZ);
    mpfr_mul_2ui(word, word, 64, MPFR_RNDN);
    mpfr_sub(x, x, word, MPFR_RNDN);
    const unsigned long low = mpfr_get_ui(x, MPFR_RNDZ);
    const auto& entry = powers_of_ten::kSignificands[n - powers_of_ten::kMinPowerOfTen];
    EXPECT_EQ(entry.high, high);
    EXPECT_EQ(entry.low, low);
  }
  mpfr_clear(word);
  mpfr_clear(x);
}

struct DigitsCase {
  double value;
  std::uint64_t significand;
  int leadPower;
};

// The Doubles of the worked examples, and the corners of the method: the carry
// out of the leading digit, the smallest and largest doubles, the decades'
// edges on both sides, and values with seventeen digits in front of the
// scaled point.
TEST(DecimalDigitsTest, DecidesTheWorkedExamplesAndTheCorners) {
  const DigitsCase cases[] = {
      {16, 1600000000000000u, 1},
      {4.166, 4166000000000000u, 0},
      {0.5, 5000000000000000u, -1},
      {1, 1000000000000000u, 0},
      {12.34, 1234000000000000u, 1},
      {0.56, 5600000000000001u, -1},
      {99.99, 9998999999999999u, 1},
      {0.07, 7000000000000001u, -2},
      {1.0 / 3.0, 3333333333333333u, -1},
      {std::sqrt(2.0), 1414213562373095u, 0},
      {12345678, 1234567800000000u, 7},
      {1e15, 1000000000000000u, 15},
      {1e16, 1000000000000000u, 16},
      {123456789012345678.0, 1234567890123457u, 17},
      {1e-16, 1000000000000000u, -16},
      {1.5e-16, 1500000000000000u, -16},
      {3.0464e36, 3046400000000000u, 36},
      {1e100, 1000000000000000u, 100},
      {1e-100, 1000000000000000u, -100},
      {std::numeric_limits<double>::max(), 1797693134862316u, 308},
      {std::numeric_limits<double>::min(), 2225073858507201u, -308},
      {std::numeric_limits<double>::denorm_min(), 4940656458412465u, -324},
      {std::nextafter(2.0, 0.0), 2000000000000000u, 0},  // 1.99999999999999978 carries to 2
      {std::nextafter(1.0, 0.0), 9999999999999999u, -1},
      {std::nextafter(10.0, 0.0), 9999999999999998u, 0},
      {9.9999999999999999e15, 1000000000000000u, 16},  // 10^16 - 1 as a double is 10^16
      {9.999999999999999e22, 9999999999999999u, 22},
      {9007199254740993.0, 9007199254740992u, 15},  // 2^53 + 1 is 2^53: sixteen digits and a fraction of 0
      {12345678901234567.0, 1234567890123457u, 16},
      {1e22, 1000000000000000u, 22},  // exact powers: the decade starts at them
      {std::nextafter(1e22, 0.0), 9999999999999998u, 21},
      {1e23, 9999999999999999u, 22},  // not exact: the double is just below 10^23
      {std::nextafter(1e-5, 1.0), 1000000000000000u, -5},
      {1e-5, 1000000000000000u, -5},
      {std::nextafter(1e-5, 0.0), 9999999999999999u, -6},
  };
  for (const DigitsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.value);
    const SixteenDigits expected{c.significand, c.leadPower};
    SixteenDigits decided;
    ASSERT_TRUE(decideSixteenDigits(c.value, decided));
    EXPECT_EQ(shown(decided), shown(expected));
    EXPECT_EQ(shown(sixteenDigitsOf(c.value)), shown(expected));
    EXPECT_EQ(shown(sixteenDigitsByLibrary(c.value)), shown(expected));
  }
}

// Every digit position through every digit, by random significands and by
// ones that hold each digit in each place.
TEST(DecimalDigitsTest, PutsTheSixteenDigitCharacters) {
  std::vector<std::uint64_t> significands = {1000000000000000u, 9999999999999999u, 1023456789012340u,
                                             1000000010000000u, 9999999899999999u};
  std::uint64_t place = 1;
  for (int i = 0; i < 16; ++i, place *= 10)
    for (std::uint64_t digit = 1; digit <= 9; ++digit) significands.push_back(1000000000000000u + digit * place / 10 * (i > 0));
  std::mt19937_64 rng(16);
  std::uniform_int_distribution<std::uint64_t> any(1000000000000000u, 9999999999999999u);
  for (int i = 0; i < 1000000; ++i) significands.push_back(any(rng));
  for (std::uint64_t s : significands) {
    char out[17] = {};
    putSixteenDigits(s, out);
    ASSERT_EQ(std::string(out, 16), std::to_string(s));
  }
}

// An exact halfway case is never decided by the wide product: the library's
// choice stands.
TEST(DecimalDigitsTest, LeavesEveryExactTieToTheLibrary) {
  std::mt19937_64 rng(2026);
  for (int i = 0; i < 100000; ++i) {
    const double tie = digit_samples::exactTie(rng);
    SCOPED_TRACE(testing::Message() << std::fixed << tie);
    SixteenDigits decided;
    EXPECT_FALSE(decideSixteenDigits(tie, decided));
    EXPECT_EQ(shown(sixteenDigitsOf(tie)), shown(sixteenDigitsByLibrary(tie)));
    if (HasFailure()) return;
  }
}

// The 17-digit roundings of a value down and up, by MPFR: equal, and ending
// in 5, exactly when the value lies halfway between two 16-digit decimals.
bool isExactTie(double value) {
  mpfr_t x;
  mpfr_init2(x, 53);
  mpfr_set_d(x, value, MPFR_RNDN);
  char down[40], up[40];
  mpfr_exp_t e1, e2;
  mpfr_get_str(down, &e1, 10, 17, x, MPFR_RNDD);
  mpfr_get_str(up, &e2, 10, 17, x, MPFR_RNDU);
  mpfr_clear(x);
  return std::string(down) == up && e1 == e2 && down[16] == '5';
}

// The nearest sixteen-digit decimal, by MPFR; on an exact tie either neighbour.
bool isNearestByMpfr(double value, const SixteenDigits& d) {
  mpfr_t x;
  mpfr_init2(x, 53);
  mpfr_set_d(x, value, MPFR_RNDN);
  const bool tie = isExactTie(value);
  bool matched = false;
  for (mpfr_rnd_t rnd : {MPFR_RNDN, MPFR_RNDD, MPFR_RNDU}) {
    if (rnd != MPFR_RNDN && !tie) continue;
    char buf[40];
    mpfr_exp_t e;
    mpfr_get_str(buf, &e, 10, 16, x, rnd);
    matched = matched || (std::stoull(buf) == d.significand && static_cast<int>(e) - 1 == d.leadPower);
  }
  mpfr_clear(x);
  return matched;
}

class DecimalDigitsByKindTest : public testing::TestWithParam<Kind> {};

TEST_P(DecimalDigitsByKindTest, AgreesWithMpfr) {
  digit_samples::Stream stream(GetParam(), 77);
  for (int i = 0; i < 20000; ++i) {
    const double v = stream.next();
    const SixteenDigits d = sixteenDigitsOf(v);
    ASSERT_TRUE(isNearestByMpfr(v, d)) << std::hexfloat << v << " gave " << shown(d);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DecimalDigitsByKindTest,
                         testing::Values(Kind::KernelResults, Kind::RandomBits, Kind::LogUniform, Kind::NextToTies),
                         [](const testing::TestParamInfo<Kind>& info) { return digit_samples::identifierOf(info.param); });

// The fallback is for the values whose rounding the error bound cannot decide,
// which in practice are the exact ties alone: common among the kernel's large
// values (a double from 10^12 to 10^16 has only a few bits behind the point),
// rare elsewhere. A margin set too wide would send far more values there.
TEST(DecimalDigitsTest, LeavesOnlyExactTiesUndecided) {
  for (Kind kind : {Kind::KernelResults, Kind::RandomBits, Kind::LogUniform}) {
    SCOPED_TRACE(digit_samples::nameOf(kind));
    digit_samples::Stream stream(kind, 5);
    int undecided = 0;
    for (int i = 0; i < 100000; ++i) {
      const double v = stream.next();
      SixteenDigits d;
      if (decideSixteenDigits(v, d)) continue;
      ++undecided;
      ASSERT_TRUE(isExactTie(v)) << std::hexfloat << v;
    }
    EXPECT_LT(undecided, 2000);
  }
}

}  // namespace
}  // namespace kaldo
