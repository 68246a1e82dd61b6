// The memory block: the element each pass uses over a whole cycle of the
// block (through the driver, with a restart in the middle), the block being
// zero between passes, the byte counter of a pass, and the two block steps.
#include "workload/memory_block.h"

#include <gtest/gtest.h>

#include "support/hang_guard.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_rig.h"

namespace kaldo {
namespace {


int nonZeroElements(const MemoryBlock& block) {
  int count = 0;
  for (int i = 0; i < MemoryBlock::kElements; ++i) count += block.element(i) != 0;
  return count;
}

TEST(MemoryBlock, StartsAllZeroAndEachStepTouchesOnlyItsElement) {
  auto block = MemoryBlock::create();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(nonZeroElements(*block), 0);

  for (double index : {0.0, 1.0, 16383.0, 32766.0}) {
    for (double value : {3.0464e36, 5.3e-84, 1.0 / 3}) {
      block->addValue(index, value);
      EXPECT_EQ(block->element(static_cast<int>(index)), value) << "the sum into a zero element is the value";
      EXPECT_EQ(nonZeroElements(*block), 1);
      block->clearElement(index);
      EXPECT_EQ(nonZeroElements(*block), 0);
    }
  }
}

// The index is rounded to the nearest element, ties to even, as every
// conversion to a 16-bit integer is.
TEST(MemoryBlock, IndexRoundsToTheNearestElementTiesToEven) {
  auto block = MemoryBlock::create();
  ASSERT_NE(block, nullptr);
  struct Case {
    double index;
    int element;
  };
  for (const Case& k : {Case{2.5, 2}, Case{3.5, 4}, Case{7.25, 7}, Case{7.75, 8}, Case{0.5, 0}, Case{32765.5, 32766},
                        Case{1.0, 1}}) {
    block->addValue(k.index, 1.5);
    EXPECT_EQ(block->element(k.element), 1.5) << "index " << k.index;
    block->clearElement(k.index);
    EXPECT_EQ(nonZeroElements(*block), 0) << "index " << k.index;
  }
}

TEST(MemoryBlock, ByteCounterOfAPassFollowsTheCalculationCountAlone) {
  struct Case {
    double pass;  // of the run; the count grows by 16 a pass
    std::int32_t bytes;
  };
  for (const Case& k : {Case{1, 128}, Case{2, 256}, Case{1999, 255872}, Case{2000, 0}, Case{2001, 128},
                        Case{4000, 0}, Case{5431, 183168}}) {
    const std::int32_t bytes = MemoryBlock::byteCounterOf(16 * k.pass);
    EXPECT_EQ(bytes, k.bytes) << "pass " << k.pass;
    EXPECT_EQ(bytes % 128, 0);
  }
  EXPECT_EQ(MemoryBlock::byteCounterOf(0), 0);
}

// One program run through a whole cycle of the block and on, with a restart
// in the middle: which element each pass uses, and the block between passes.
TEST(MemoryBlockRun, ElementsOfThePassesOverACycleAndAcrossARestart) {
  constexpr double kRestartAfter = 20000;  // passes of the first run
  constexpr std::size_t kPasses = 32770;   // passes of the program
  TestRig rig;
  RunDriver driver(rig.steps, rig.trap, rig.clock, rig.host);
  const RunCounters& c = driver.counters();

  std::vector<double> used;  // element used by each pass of the program, in order
  int elementsHeldBetweenPasses = 0, wrapValueSeen = 0, wrapValueSeenOutsideAdvance = 0;
  std::int16_t lastCalcIndex = 0;
  bool restartAsked = false, stopAsked = false;
  rig.probeEachPoll([&](long) {
    if (c.calcIndex == 1 && lastCalcIndex != 1) used.push_back(c.blockIndex);  // a pass's first calculation
    const bool calculationsDone = c.calcIndex == 9 && lastCalcIndex != 9;
    lastCalcIndex = c.calcIndex;
    if (c.blockIndex == MemoryBlock::kWrapIndex) {
      ++wrapValueSeen;
      if (c.calcIndex != 9) ++wrapValueSeenOutsideAdvance;
    }
    if (calculationsDone) {
      // After the eighth block step: only the used element may be looked at cheaply, all of it sometimes.
      if (driver.block()->element(static_cast<int>(c.blockIndex)) != 0) ++elementsHeldBetweenPasses;
      if (used.size() <= 2 || used.size() % 4096 == 0) {
        EXPECT_EQ(nonZeroElements(*driver.block()), 0) << "after pass " << used.size();
      }
    }
    if (rig.trap.state() != KeyTrap::State::On) return;
    if (!restartAsked && c.passCount == kRestartAfter) {
      restartAsked = true;
      rig.pressChar('2');
      rig.trap.notePress();
    } else if (!stopAsked && used.size() == kPasses) {
      stopAsked = true;
      rig.pressChar('1');
      rig.trap.notePress();
    }
  });
  {
    HangGuard dog("the run through the block");
    driver.run();
  }

  ASSERT_EQ(used.size(), kPasses);
  EXPECT_EQ(used[0], 0) << "the program's first pass uses element 0";
  for (std::size_t p = 1; p < kPasses; ++p) {
    // Passes 2 to 32767 of the program use elements 1 to 32766, then the cycle begins again at 1.
    const double want = static_cast<double>((p - 1) % 32766 + 1);
    if (used[p] != want) {
      ADD_FAILURE() << "pass " << p + 1 << " of the program uses element " << used[p] << ", not " << want;
      break;
    }
  }
  EXPECT_EQ(used[32766], 32766);
  EXPECT_EQ(used[32767], 1);
  EXPECT_EQ(elementsHeldBetweenPasses, 0);
  EXPECT_EQ(wrapValueSeen, 2) << "32767 lives only inside one advance: in front of its test and its setting";
  EXPECT_EQ(wrapValueSeenOutsideAdvance, 0);
  EXPECT_EQ(nonZeroElements(*driver.block()), 0);
  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(c.passCount, kPasses - kRestartAfter) << "the second run's passes";
}

}  // namespace
}  // namespace kaldo
