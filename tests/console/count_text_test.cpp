// A count's text kept as decimal digits and stepped in place must read exactly
// as the renderer's written form of the same value, with the tail behind it.
#include "console/count_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "console/number_renderer.h"

namespace kaldo {
namespace {

std::string expected(double value, const std::string& tail) {
  return std::string(NumberRenderer::writtenText(value).view()) + tail;
}

// Steps with carries through nines and into a new digit, restarts to 0,
// jumps too large for a step, and values the short way leaves to the renderer.
TEST(CountTextTest, ReadsAsTheWrittenFormThroughStepsRestartsAndJumps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double walk[] = {0,   16,  32,  96,    112,  992,  1008,   9984,  10000, 10016, 0,     16,     1,
                         2,   9,   10,  99,    100,  999,  1000,   1001,  5000,  -3,    -2,    2.5,    3.5,
                         4,   nan, 7,   8,     1e15 - 2, 1e15 - 1, 1e15, 1e15 + 1, 1e16, 1e16 + 16, 999999999999999,
                         0,   1e9, 1e9 + 1000, 1e9 + 2001};
  for (const std::string tail : {" (completed)", ""}) {
    CountText text(tail);
    for (double value : walk) {
      SCOPED_TRACE(testing::Message() << "value " << value << ", tail \"" << tail << "\"");
      ASSERT_EQ(std::string(text.textOf(value)), expected(value, tail));
    }
  }
}

TEST(CountTextTest, ReadsAsTheWrittenFormOverLongRandomWalks) {
  std::mt19937_64 rng(10);
  std::uniform_int_distribution<int> step(0, 1200);
  std::uniform_int_distribution<int> restart(0, 5000);
  CountText text(" (completed)");
  double value = 0;
  for (int i = 0; i < 2000000; ++i) {
    value = restart(rng) == 0 ? 0 : value + step(rng);
    ASSERT_EQ(std::string(text.textOf(value)), expected(value, " (completed)")) << value;
  }
}

}  // namespace
}  // namespace kaldo
