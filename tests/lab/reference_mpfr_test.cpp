// The reference against the x87 evaluation: within its bound on the kernel's
// own operands and on bases near 1 (where ln p amplifies), exact where the
// library is exact, and far outside it for the faults a shared defect makes.
// The large sample that measures the bound is bench/reference_bound_main.cpp.
#include "lab/reference_mpfr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lab/known_answer.h"

namespace kaldo {
namespace {

CalcKernel::Operands draw(CalcKernel& kernel) {
  CalcKernel::Operands d;
  for (auto& x : d) x = kernel.drawOperand();
  return d;
}

TEST(Reference, TheX87IsWithinTheBoundOnTheKernelsOperands) {
  Reference reference;
  CalcKernel kernel;
  kernel.reseed(4321.25f);
  double largest = 0;
  for (int i = 0; i < 20000; ++i) {
    CalcKernel::Operands d = draw(kernel);
    if (i % 2) {  // bases next to 1: ln p near 0
      d[3] = 1 + 6.0L * (1 + kernel.drawBits() % 64) * 0x1p-24L;
      d[7] = 1 + 6.0L * (1 + kernel.drawBits() % 4096) * 0x1p-24L;
    }
    const Reference::Result r = reference.evaluate(d);
    const long double x87 = CalcKernel::burnInExtended(d);
    ASSERT_FALSE(r.exact);
    ASSERT_GT(r.derived, 0);
    ASSERT_EQ(r.bound, Reference::kBoundFactor * r.derived);
    ASSERT_TRUE(reference.agrees(x87, r)) << i;
    largest = std::max(largest, reference.relativeError(x87) / r.derived);
  }
  EXPECT_LT(largest, 1.0) << "the derived bound itself holds on this sample";
  EXPECT_GT(largest, 0.01) << "and it is not loose by orders of magnitude";
}

TEST(Reference, ExactCasesAreExact) {
  Reference reference;
  // A base of exactly 1 in the first group: t = 0, the value exactly 1.
  const CalcKernel::Operands one{2.5L, 3, 1.25L, 1, 6, 2, 3, 4};
  Reference::Result r = reference.evaluate(one);
  EXPECT_TRUE(r.exact);
  EXPECT_EQ(r.value, 1.0L);
  EXPECT_EQ(CalcKernel::burnInExtended(one), 1.0L);
  EXPECT_TRUE(reference.agrees(1.0L, r));
  EXPECT_FALSE(reference.agrees(std::nextafter(1.0L, 2.0L), r)) << "exact means to the bit";
  // In the second group: u = 0, the value exactly 0.
  const CalcKernel::Operands zero{2.5L, 3, 1.25L, 2, 6, 2, 3, 1};
  r = reference.evaluate(zero);
  EXPECT_TRUE(r.exact);
  EXPECT_EQ(r.value, 0.0L);
  EXPECT_TRUE(reference.agrees(CalcKernel::burnInExtended(zero), r));
  EXPECT_FALSE(reference.agrees(-0.0L, r));
  EXPECT_FALSE(reference.agrees(std::numeric_limits<long double>::denorm_min(), r));
}

TEST(Reference, FaultsEveryCoreSharesAreFarOutside) {
  Reference reference;
  CalcKernel kernel;
  kernel.reseed(99.5f);
  for (int i = 0; i < 200; ++i) {
    const CalcKernel::Operands d = draw(kernel);
    const Reference::Result r = reference.evaluate(d);
    const long double x87 = CalcKernel::burnInExtended(d);
    EXPECT_FALSE(reference.agrees(x87 * (1 + 0x1p-30L), r)) << i;
    EXPECT_FALSE(reference.agrees(x87 * (1 + 0x1p-50L), r)) << i;
    EXPECT_FALSE(reference.agrees(0.0L, r)) << i;
    EXPECT_FALSE(reference.agrees(std::numeric_limits<long double>::quiet_NaN(), r)) << i;
    EXPECT_FALSE(reference.agrees(std::numeric_limits<long double>::infinity(), r)) << i;
  }
}

TEST(KnownAnswer, TheDigestIsOfTheStreamsTenSignificantBytesInOrder) {
  KnownAnswer stepped;
  int steps = 0;
  while (!stepped.step(&CalcKernel::burnInExtended)) ++steps;
  EXPECT_EQ(steps + 1, KnownAnswer::kCount / KnownAnswer::kStep);
  static long double values[KnownAnswer::kCount];
  KnownAnswer whole;
  EXPECT_TRUE(whole.step(&CalcKernel::burnInExtended, KnownAnswer::kCount, values));
  EXPECT_EQ(whole.digest(), stepped.digest());
  EXPECT_EQ(KnownAnswer::digestOf(values, KnownAnswer::kCount), whole.digest());
  EXPECT_EQ(CalcKernel::burnInExtended(KnownAnswer::operandsAt(17)), values[17]);
  // The padding above the ten bytes never enters it; the last bit does.
  long double padded = values[0];
  reinterpret_cast<unsigned char*>(&padded)[12] ^= 0xff;
  EXPECT_EQ(KnownAnswer::fold(KnownAnswer::kEmpty, padded), KnownAnswer::fold(KnownAnswer::kEmpty, values[0]));
  EXPECT_NE(KnownAnswer::fold(KnownAnswer::kEmpty, std::nextafter(values[0], 0.0L)),
            KnownAnswer::fold(KnownAnswer::kEmpty, values[0]));
  // The stream is no run's: a run seeded at any time of day starts elsewhere.
  CalcKernel midnight;
  midnight.reseed(0.0f);
  EXPECT_NE(draw(midnight), KnownAnswer::operandsAt(0));
}

}  // namespace
}  // namespace kaldo
