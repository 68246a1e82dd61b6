#include "lab/cpu_placement.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace kaldo {
namespace {

int niceOf(pid_t tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }

// The checker gives way from its own thread; the process's first thread is
// the run's, and it must keep its priority.
TEST(ThreadPlacement, GiveWayLowersTheCallingThreadAloneToTheLeast) {
  const pid_t first = getpid();
  const int before = niceOf(first);
  int given = -100;
  bool answered = false;
  std::thread checker([&] {
    ThreadPlacement placement;
    answered = placement.giveWay();
    given = niceOf(gettid());
  });
  checker.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(given, 19);
  EXPECT_EQ(niceOf(first), before) << "the run's thread keeps its priority";
}

}  // namespace
}  // namespace kaldo
