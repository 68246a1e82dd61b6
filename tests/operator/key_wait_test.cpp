// The two waits for a key, the menu's and the information screen's: each
// sleeps between keys typed from another thread instead of polling in a loop,
// and returns only on a key that ends it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "console/status_screen.h"
#include "operator/info_screen.h"
#include "operator/operator_menu.h"
#include "support/hang_guard.h"
#include "support/test_rig.h"

namespace kaldo {
namespace {

struct WaitCase {
  const char* name;
  std::string keys;  // typed one by one, 30 ms apart; the last one ends the wait
  bool menu;         // the menu's wait, else the information screen's
};
void PrintTo(const WaitCase& k, std::ostream* os) { *os << k.name; }

class KeyWaitThread : public ::testing::TestWithParam<WaitCase> {};

TEST_P(KeyWaitThread, SleepsUntilTheKeyThatEndsIt) {
  const WaitCase& k = GetParam();
  TestRig rig;
  RunCounters counters;
  double results[9] = {};
  StatusScreen status(rig.steps, results);
  OperatorMenu menu(rig.steps, counters);
  InfoScreen info(rig.steps, status);
  std::atomic<bool> lastTyped{false};
  std::thread keyboard([&] {
    for (std::size_t i = 0; i < k.keys.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (i + 1 == k.keys.size()) lastTyped = true;
      rig.pressChar(k.keys[i]);
    }
  });
  {
    HangGuard dog(k.name);
    if (k.menu) menu.run();
    else info.run();
  }
  const bool typedWhenReturned = lastTyped.load();
  keyboard.join();

  EXPECT_TRUE(typedWhenReturned);
  // The wait shows the screen once before each sleep: once at the start and
  // once after each key that does not end it. A wait that polls in a loop shows
  // it thousands of times, one that never sleeps not at all.
  EXPECT_GE(rig.display.paints, 1);
  EXPECT_LE(rig.display.paints, static_cast<int>(k.keys.size()) + 2);
}

INSTANTIATE_TEST_SUITE_P(Waits, KeyWaitThread,
                         ::testing::Values(WaitCase{"MenuDiscardsSevenTakesOne", "71", true},
                                           WaitCase{"InformationScreenTakesAnyKey", "x", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kaldo
