// The checker on a thread of its own, as the program runs it: samples offered
// from the test's thread (standing in for the run's) through the bounded
// queue, checked on the thread's timer, findings and counts read back; what a
// full queue drops; an end that waits no longer than its bound.
#include "lab/checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace kaldo {
namespace {

using namespace std::chrono_literals;

thread_local int t_cpu = 0;
std::atomic<int> g_stallMs{0};

class ThreadCpus : public CpuPlacement {
 public:
  int currentCpu() override { return t_cpu; }
  bool pinTo(int cpu) override {
    t_cpu = cpu;
    return true;
  }
  bool giveWay() override { return true; }
};

// CPU 2 gives one ulp more; a planted stall holds one evaluation up.
long double evaluation(const CalcKernel::Operands& d) {
  if (const int ms = g_stallMs.exchange(0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const long double v = CalcKernel::burnInExtended(d);
  return t_cpu == 2 ? std::nextafter(v, INFINITY) : v;
}

CheckSample sampleOf(CalcKernel& kernel, int cpu, std::uint64_t serial) {
  CheckSample s;
  for (auto& d : s.operands) d = kernel.drawOperand();
  s.value = CalcKernel::burnInExtended(s.operands);
  s.cpuBefore = s.cpuAfter = static_cast<std::int16_t>(cpu);
  s.serial = serial;
  return s;
}

Checker::Settings settingsOn(ThreadCpus& cpus, std::vector<int> allowed, int runCpu) {
  Checker::Settings s;
  s.topology = CpuTopology(std::move(allowed));
  s.runCpu = runCpu;
  s.referenceEvery = 0;
  s.evaluation = &evaluation;
  s.placement = &cpus;
  return s;
}

TEST(CheckerThread, ChecksWhatTheRunOffersAndHandsBackTheFindings) {
  ThreadCpus cpus;
  Checker checker(settingsOn(cpus, {0, 1, 2, 3}, 0));
  ASSERT_TRUE(checker.start());
  EXPECT_EQ(checker.crossOff(), Checker::CrossOff::On);
  CalcKernel kernel;
  kernel.reseed(5.0f);
  std::uint64_t offered = 0, refused = 0, checkFaults = 0;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  // Enough samples for every CPU of the rotation to take some (a round each 100 ms).
  while (offered < 400 && std::chrono::steady_clock::now() < deadline) {
    if (checker.offer(sampleOf(kernel, 0, offered))) ++offered;
    else ++refused;
    CheckFinding f;
    while (checker.takeFinding(f)) {
      EXPECT_TRUE(f.checkFault);
      EXPECT_EQ(f.suspect, 2);
      EXPECT_EQ(f.checkCpu, 2);
      EXPECT_EQ(f.cpu, 0);
      ++checkFaults;
    }
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(checker.finish(2000ms));
  CheckFinding f;
  while (checker.takeFinding(f)) ++checkFaults;
  EXPECT_EQ(checker.checks() + checker.unchecked(), offered);
  EXPECT_EQ(checker.errors(), 0u);
  EXPECT_EQ(checker.checkFaults(), checkFaults);
  EXPECT_GT(checkFaults, 0u) << "CPU 2 took its turn at checking";
}

TEST(CheckerThread, EndWaitsNoLongerThanItsBound) {
  ThreadCpus cpus;
  Checker checker(settingsOn(cpus, {0, 1}, 0));
  ASSERT_TRUE(checker.start());
  std::this_thread::sleep_for(200ms);  // the start's digests are done
  g_stallMs = 1500;
  CalcKernel kernel;
  ASSERT_TRUE(checker.offer(sampleOf(kernel, 0, 0)));
  std::this_thread::sleep_for(150ms);  // the thread is in the stalled evaluation
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(checker.finish(100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
}

TEST(Checker, FullQueueRefusesTheSampleAndTheRunGoesOn) {
  ThreadCpus cpus;
  Checker checker(settingsOn(cpus, {0, 1}, 0));
  CalcKernel kernel;
  for (std::size_t i = 0; i < Checker::kSampleSlots; ++i) ASSERT_TRUE(checker.offer(sampleOf(kernel, 0, i)));
  EXPECT_FALSE(checker.offer(sampleOf(kernel, 0, 999)));
  checker.finish(0ms);  // no thread: the final round is the caller's
  EXPECT_EQ(checker.checks(), Checker::kSampleSlots);
  EXPECT_TRUE(checker.offer(sampleOf(kernel, 0, 1000))) << "room again once checked";
}

}  // namespace
}  // namespace kaldo
