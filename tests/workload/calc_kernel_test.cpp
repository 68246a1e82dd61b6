#include "workload/calc_kernel.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kaldo {
namespace {

using Operands = std::array<long double, CalcKernel::kOperands>;

constexpr long double kLargest = 7.0L - 6.0L * 0x1p-24L;  // the operand of r = 1 - 2^-24
constexpr double kUpperBound = 3.06e36;
constexpr double kSmallestNonzero = 5.3e-84;
constexpr float kSomeTime = 45296.25f;  // 12:34:56.25

Operands drawOperands(CalcKernel& kernel) {
  Operands d{};
  for (auto& x : d) x = kernel.drawOperand();
  return d;
}

// Distance in units in the last place between two finite doubles of the same sign.
std::uint64_t ulpDistance(double a, double b) {
  const auto ia = std::bit_cast<std::int64_t>(a);
  const auto ib = std::bit_cast<std::int64_t>(b);
  return static_cast<std::uint64_t>(ia > ib ? ia - ib : ib - ia);
}

// The same expression at 256 bits from the same extended operands, rounded once to a
// double: the correctly rounded value for all practical purposes.
class MpfrReference {
 public:
  MpfrReference() {
    for (auto& v : d_) mpfr_init2(v, kBits);
    mpfr_inits2(kBits, t_, u_, value_, static_cast<mpfr_ptr>(nullptr));
  }
  ~MpfrReference() {
    for (auto& v : d_) mpfr_clear(v);
    mpfr_clears(t_, u_, value_, static_cast<mpfr_ptr>(nullptr));
  }
  MpfrReference(const MpfrReference&) = delete;
  MpfrReference& operator=(const MpfrReference&) = delete;

  double operator()(const Operands& d) {
    for (int i = 0; i < CalcKernel::kOperands; ++i) mpfr_set_ld(d_[i], d[i], MPFR_RNDN);
    groupRoot(t_, 0);
    groupRoot(u_, 4);
    mpfr_pow(value_, u_, t_, MPFR_RNDN);
    return mpfr_get_d(value_, MPFR_RNDN);
  }

 private:
  static constexpr mpfr_prec_t kBits = 256;

  // sqrt(ln(((d[i+3]^d[i+2])^d[i+1])^d[i])).
  void groupRoot(mpfr_t out, int i) {
    mpfr_pow(out, d_[i + 3], d_[i + 2], MPFR_RNDN);
    mpfr_pow(out, out, d_[i + 1], MPFR_RNDN);
    mpfr_pow(out, out, d_[i], MPFR_RNDN);
    mpfr_log(out, out, MPFR_RNDN);
    mpfr_sqrt(out, out, MPFR_RNDN);
  }

  std::array<mpfr_t, CalcKernel::kOperands> d_;
  mpfr_t t_, u_, value_;
};

// The expression evaluated wholly in double precision: what the kernel must not be.
double doubleBurnIn(const Operands& d) {
  auto group = [&](int i) {
    double p = std::pow(static_cast<double>(d[i + 3]), static_cast<double>(d[i + 2]));
    p = std::pow(p, static_cast<double>(d[i + 1]));
    p = std::pow(p, static_cast<double>(d[i]));
    return std::sqrt(std::log(p));
  };
  const double t = group(0);
  return std::pow(group(4), t);
}

// ---------------------------------------------------------------------------
// The expression

TEST(CalcKernelPower, SpecialCasesAreExact) {
  struct Case {
    long double x, y, expected;
  };
  const Case cases[] = {
      {0.0L, 0.0L, 1.0L},        // 0^0
      {3.5L, 0.0L, 1.0L},        // y = 0
      {kLargest, 0.0L, 1.0L},
      {0.0L, 1.0L, 0.0L},        // x = 0, y > 0
      {0.0L, 25.8L, 0.0L},
      {0.0L, 0x1p-30L, 0.0L},
      {1.0L, kLargest, 1.0L},    // ln 1 = 0 downstream
      {kLargest, 1.0L, kLargest},  // an operand 1 in an exponent position: p^1 = p
      {2.0L, 10.0L, 1024.0L},
  };
  for (const Case& c : cases) {
    const long double got = CalcKernel::power(c.x, c.y);
    EXPECT_EQ(got, c.expected) << "x=" << c.x << " y=" << c.y;
    EXPECT_FALSE(std::signbit(got)) << "x=" << c.x << " y=" << c.y;
  }
}

TEST(CalcKernelBurnIn, DrawsOfZeroGiveExactValues) {
  constexpr long double kMid = 4.0L;
  struct Case {
    const char* what;
    Operands d;
    double expected;
  };
  const Case cases[] = {
      // d4 = 1: p = 1, t = 0, value 1 whatever d5..d8 give.
      {"d4=1, rest largest", {kLargest, kLargest, kLargest, 1.0L, kLargest, kLargest, kLargest, kLargest}, 1.0},
      {"d4=1, rest small", {1.5L, 1.25L, 2.0L, 1.0L, 1.0L, 1.0L, 1.0L, 1.0L + 0x1p-22L}, 1.0},
      {"d4=1, rest mid", {kMid, kMid, kMid, 1.0L, kMid, kMid, kMid, kMid}, 1.0},
      // d8 = 1 with t > 0: q = 1, u = 0, value 0.
      {"d8=1, rest largest", {kLargest, kLargest, kLargest, kLargest, kLargest, kLargest, kLargest, 1.0L}, 0.0},
      {"d8=1, t tiny", {1.0L, 1.0L, 1.0L, 1.0L + 6 * 0x1p-24L, kMid, kMid, kMid, 1.0L}, 0.0},
      // Both: 0^0 = 1.
      {"d4=1 and d8=1", {kMid, kMid, kMid, 1.0L, kMid, kMid, kMid, 1.0L}, 1.0},
      {"all ones", {1.0L, 1.0L, 1.0L, 1.0L, 1.0L, 1.0L, 1.0L, 1.0L}, 1.0},
  };
  for (const Case& c : cases) {
    const double got = CalcKernel::burnIn(c.d);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_FALSE(std::signbit(got)) << c.what;
  }
}

TEST(CalcKernelBurnIn, LargestDrawsStayFiniteJustBelowTheBound) {
  Operands d;
  d.fill(kLargest);
  const double got = CalcKernel::burnIn(d);
  EXPECT_TRUE(std::isfinite(got));
  EXPECT_LT(got, kUpperBound);
  EXPECT_GT(got, 3.05e36);
  MpfrReference reference;
  EXPECT_LE(ulpDistance(got, reference(d)), 2u) << got << " vs " << reference(d);
}

TEST(CalcKernelBurnIn, AgreesWithA256BitReference) {
  // Measured over 200000 sets: the extended evaluation is within 2 ulps of the correctly
  // rounded double for 99.999 % (correctly rounded for 99.7 %); a double-precision
  // evaluation of the same operands for only 37 %.
  constexpr int kSets = 20000;
  CalcKernel kernel;
  kernel.reseed(kSomeTime);
  MpfrReference reference;
  int extendedClose = 0;
  int doubleClose = 0;
  std::uint64_t worst = 0;
  for (int i = 0; i < kSets; ++i) {
    const Operands d = drawOperands(kernel);
    const double want = reference(d);
    const std::uint64_t distance = ulpDistance(CalcKernel::burnIn(d), want);
    worst = std::max(worst, distance);
    if (distance <= 2) ++extendedClose;
    if (ulpDistance(doubleBurnIn(d), want) <= 2) ++doubleClose;
  }
  EXPECT_GE(extendedClose, kSets * 999 / 1000) << "worst " << worst << " ulps";
  // The measure tells the two precisions apart; if not, the reference is not doing its job.
  EXPECT_LT(doubleClose, kSets * 9 / 10);
}

TEST(CalcKernelBurnIn, CalculateIsTheExpressionOfItsEightDraws) {
  // A kernel and its twin with the same seed: one calculates, the other only
  // draws, and the 256-bit reference evaluates those draws in the order and
  // grouping the expression gives them. A change of draw order or grouping, or
  // an intermediate kept in double precision, shows here.
  constexpr int kCalculations = 2000;
  CalcKernel kernel;
  CalcKernel twin;
  kernel.reseed(kSomeTime);
  twin.reseed(kSomeTime);
  MpfrReference reference;
  int far = 0;
  std::uint64_t worst = 0;
  int unlikeBurnIn = 0;
  for (int i = 0; i < kCalculations; ++i) {
    const double got = kernel.calculate();
    const Operands d = drawOperands(twin);
    const std::uint64_t distance = ulpDistance(got, reference(d));
    worst = std::max(worst, distance);
    if (distance > 2) ++far;
    // Bit for bit the pure expression too, whose rounding the tests above bound:
    // this also sees the order of the outer exponents, which no value can.
    unlikeBurnIn += std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(CalcKernel::burnIn(d));
  }
  // Within 2 ulps for 99.999 % of the sets (see the test above): one in 2000 at most may miss.
  EXPECT_LE(far, 1) << "worst " << worst << " ulps";
  EXPECT_EQ(unlikeBurnIn, 0);
}

TEST(CalcKernelBurnIn, ADrawOfZeroInTheStreamGivesTheExactValue) {
  // Times whose stream draws k = 0 as the 4th or the 8th draw of an early calculation,
  // found by searching this generator's streams; another generator needs new times.
  struct Case {
    float time;
    int calculation;  // 0-based
    int position;     // 0-based index of the zero draw within the calculation
    double expected;
  };
  const Case cases[] = {
      {40615.10f, 3, 3, 1.0}, {41690.38f, 2, 3, 1.0},  // d4 = 1: t = 0
      {35757.80f, 1, 7, 0.0}, {11313.34f, 2, 7, 0.0},  // d8 = 1 with t > 0: u = 0
  };
  for (const Case& c : cases) {
    CalcKernel kernel;
    CalcKernel twin;
    kernel.reseed(c.time);
    twin.reseed(c.time);
    for (int i = 0; i < c.calculation; ++i) {
      kernel.calculate();
      drawOperands(twin);
    }
    const Operands d = drawOperands(twin);
    ASSERT_EQ(d[c.position], 1.0L) << "time " << c.time << " no longer draws 0 there";
    const double got = kernel.calculate();
    EXPECT_EQ(got, c.expected) << "time " << c.time;
    EXPECT_FALSE(std::signbit(got)) << "time " << c.time;
  }
}

TEST(CalcKernelBurnIn, ValuesStayInRangeAndSpreadOverManyMagnitudes) {
  constexpr int kCalculations = 100000;
  CalcKernel kernel;
  kernel.reseed(kSomeTime);
  std::vector<double> values;
  values.reserve(kCalculations);
  int belowOne = 0;
  int atLeast1e15 = 0;
  for (int i = 0; i < kCalculations; ++i) {
    const double v = kernel.calculate();
    ASSERT_TRUE(std::isfinite(v)) << "calculation " << i;
    ASSERT_GE(v, 0.0) << "calculation " << i;
    ASSERT_LT(v, kUpperBound) << "calculation " << i;
    if (v != 0.0) {
      ASSERT_GE(v, kSmallestNonzero) << "calculation " << i;
    }
    if (v < 1.0) ++belowOne;
    if (v >= 1e15) ++atLeast1e15;
    values.push_back(v);
  }
  // Median about 1.2e6, under 1 % below 1, about 4 % at 1e15 or more.
  std::nth_element(values.begin(), values.begin() + kCalculations / 2, values.end());
  const double median = values[kCalculations / 2];
  EXPECT_GT(median, 0.6e6);
  EXPECT_LT(median, 2.4e6);
  EXPECT_LT(belowOne, kCalculations / 100);
  EXPECT_GT(atLeast1e15, kCalculations * 3 / 100);
  EXPECT_LT(atLeast1e15, kCalculations * 5 / 100);
}

// ---------------------------------------------------------------------------
// The generator

TEST(CalcKernelGenerator, EveryDrawIsAMultipleOfTwoToMinus24InTheUnitInterval) {
  CalcKernel kernel;
  kernel.reseed(kSomeTime);
  for (int i = 0; i < 100000; ++i) {
    const long double d = kernel.drawOperand();
    ASSERT_GE(d, 1.0L);
    ASSERT_LT(d, 7.0L);
    // (d - 1) / 6 * 2^24 recovers k exactly when d = 6 * k/2^24 + 1.
    const long double k = (d - 1.0L) / 6.0L * 0x1p24L;
    ASSERT_EQ(k, std::floor(k)) << "draw " << i << " d=" << d;
    ASSERT_LT(k, 0x1p24L);
  }
}

TEST(CalcKernelGenerator, DrawOperandIsSixRPlusOneExactly) {
  CalcKernel bits;
  CalcKernel operands;
  bits.reseed(kSomeTime);
  operands.reseed(kSomeTime);
  for (int i = 0; i < 10000; ++i) {
    const std::uint32_t k = bits.drawBits();
    ASSERT_LT(k, CalcKernel::kDrawRange);
    const float r = static_cast<float>(k) / 16777216.0f;
    ASSERT_EQ(operands.drawOperand(), 6.0L * r + 1.0L) << "draw " << i << " k=" << k;
  }
}

TEST(CalcKernelGenerator, DrawsAreUniform) {
  // 16 buckets on the top and on the bottom four bits of k; chi-square with 15 degrees of
  // freedom exceeds 45 with probability about 1e-4.
  constexpr int kDraws = 160000;
  constexpr int kBuckets = 16;
  constexpr double kExpected = double(kDraws) / kBuckets;
  for (float time : {0.0f, kSomeTime, 86399.99f}) {
    CalcKernel kernel;
    kernel.reseed(time);
    std::array<int, kBuckets> high{};
    std::array<int, kBuckets> low{};
    double sum = 0;
    for (int i = 0; i < kDraws; ++i) {
      const std::uint32_t k = kernel.drawBits();
      ++high[k >> 20];
      ++low[k & 15];
      sum += k * 0x1p-24;
    }
    auto chiSquare = [&](const std::array<int, kBuckets>& counts) {
      double chi = 0;
      for (int c : counts) chi += (c - kExpected) * (c - kExpected) / kExpected;
      return chi;
    };
    EXPECT_LT(chiSquare(high), 45.0) << "time " << time;
    EXPECT_LT(chiSquare(low), 45.0) << "time " << time;
    EXPECT_NEAR(sum / kDraws, 0.5, 0.005) << "time " << time;
  }
}

std::vector<std::uint32_t> stream(float time, int n) {
  CalcKernel kernel;
  kernel.reseed(time);
  std::vector<std::uint32_t> draws(n);
  for (auto& k : draws) k = kernel.drawBits();
  return draws;
}

TEST(CalcKernelGenerator, SameTimeGivesTheSameStream) {
  CalcKernel kernel;
  kernel.reseed(kSomeTime);
  std::vector<std::uint32_t> first(1000);
  for (auto& k : first) k = kernel.drawBits();
  // A reseed at a restart starts over, whatever was drawn before.
  kernel.reseed(kSomeTime);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(kernel.drawBits(), first[i]) << "draw " << i;
  EXPECT_EQ(stream(kSomeTime, 1000), first);
}

TEST(CalcKernelGenerator, NearbyTimesGiveUnrelatedStreams) {
  // Two streams of 24-bit draws share a value at a given position with chance 2^-24;
  // a mere offset between streams or a shared stream shows as many matches.
  constexpr int kDraws = 2000;
  constexpr int kMaxShift = 16;
  const std::pair<float, float> pairs[] = {
      {45296.25f, 45296.26f}, {0.0f, 0.01f}, {86399.98f, 86399.99f},
      {3600.0f, 3601.0f},     {0.0f, 43200.0f}, {12.5f, 12.51f},
  };
  for (const auto& [a, b] : pairs) {
    const auto sa = stream(a, kDraws + kMaxShift);
    const auto sb = stream(b, kDraws + kMaxShift);
    for (int shift = -kMaxShift; shift <= kMaxShift; ++shift) {
      int matches = 0;
      for (int i = kMaxShift; i < kDraws; ++i) matches += sa[i] == sb[i + shift];
      EXPECT_LE(matches, 1) << a << " vs " << b << " shifted by " << shift;
    }
  }
}

}  // namespace
}  // namespace kaldo
