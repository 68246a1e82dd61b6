// The checker: a thread of its own that evaluates the run's sampled
// calculations again on other CPUs than the run's, against the reference, and
// the known-answer stream on every CPU of the run's kind, and says which CPU
// is wrong when two disagree.
//
// The run's thread offers samples (offer) and digests (offerDigest) through
// bounded lock-free queues and takes the findings back (takeFinding) at the end
// of a pass: it never waits for the checker, and a full queue drops the sample
// and counts it. The checker wakes on its own timer (kPeriod), never woken by
// the run; each round it pins itself to the next CPU of its rotation, so that
// every CPU gets to check:
//
// - the run pinned to a CPU (--cpu): the rotation is the other allowed CPUs of
//   its kind; with none, the run's own CPU, and the second evaluation is a
//   repeat there (crossOff says why);
// - not pinned: every allowed CPU; a sample waits for a round on a CPU of its
//   kind other than its own. A sample whose thread moved during the evaluation
//   is of unknown CPU: it is checked, but no CPU is blamed for it on a guess.
//
// A disagreement is settled by a third evaluation on a third CPU of the kind
// (neither the run's nor the check's), or by the reference where there is no
// third or all three differ: the CPU the others (or the reference) contradict
// is the suspect. One sample in referenceEvery is also compared with the
// reference (reference_mpfr.h), kReferenceBurst of them at a time. At the start the checker evaluates the
// known-answer stream once on every allowed CPU of the run's kind; a CPU whose
// digest differs from the run's is settled the same way on the first set
// where they differ. Once the run's own start digest has been compared, the
// checker gives way (CpuPlacement::giveWay): the rounds after it run at the
// least priority, so that they take as little as they can of a CPU that a
// run wants.
//
// Only CPUs of one kind are compared (cpu_topology.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "lab/check_finding.h"
#include "lab/cpu_placement.h"
#include "lab/cpu_topology.h"
#include "lab/known_answer.h"
#include "lab/reference_mpfr.h"
#include "lab/spsc_ring.h"

namespace kaldo {

class Checker {
 public:
  static constexpr std::chrono::milliseconds kPeriod{100};
  static constexpr std::size_t kSampleSlots = 512;  // over three seconds of samples at 1 in 2048
  static constexpr std::size_t kFindingSlots = 64;
  static constexpr std::size_t kPendingLimit = 8192;  // samples waiting for a CPU of their kind
  // Samples compared with the reference a few at a time: MPFR's code and data
  // are cold after a round's sleep, and the first evaluation of a burst costs
  // several times the next ones.
  static constexpr std::size_t kReferenceBurst = 8;
  using Evaluation = long double (*)(const CalcKernel::Operands&);

  enum class CrossOff { On, OneCpu, NoPeerOfKind, NoThread };

  struct Settings {
    CpuTopology topology;
    int runCpu = kUnknownCpu;           // the CPU the run's thread is pinned to; unknown: not pinned
    std::uint32_t referenceEvery = 32;  // one sample in this many also against the reference (0: none)
    Evaluation evaluation = &CalcKernel::burnInExtended;
    CpuPlacement* placement = nullptr;  // the checker thread's; required
  };

  explicit Checker(Settings settings);
  // Stops the thread if it still runs (tests; the program ends with _exit).
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // Starts the thread, with every signal blocked in it. False when it cannot
  // be started: the run's thread then checks on its own (crossOff NoThread).
  bool start();
  bool running() const { return thread_.joinable(); }

  // --- the run's thread ---
  // Never waits. False when the queue is full: the sample is dropped.
  bool offer(const CheckSample& sample) { return samples_.push(sample); }
  bool offerDigest(const DigestNote& note) { return notes_.push(note); }
  bool takeFinding(CheckFinding& finding) { return findings_.pop(finding); }
  // The end: the checker checks what it holds, then stops. Waits at most about
  // `bound` (sleeping); true when it finished. Without a thread the caller
  // does the final round itself.
  bool finish(std::chrono::milliseconds bound);

  // --- any thread: counts so far ---
  std::uint64_t checks() const { return checks_.load(std::memory_order_relaxed); }
  std::uint64_t errors() const { return errors_.load(std::memory_order_acquire); }
  std::uint64_t checkFaults() const { return checkFaults_.load(std::memory_order_acquire); }
  // Samples dropped by the checker (too long without a CPU to check them on)
  // and findings it could not hand over (their counts stand).
  std::uint64_t unchecked() const { return unchecked_.load(std::memory_order_relaxed); }

  CrossOff crossOff() const { return crossOff_; }
  const std::vector<int>& rotation() const { return rotation_; }
  std::uint32_t referenceEvery() const { return settings_.referenceEvery; }

  // One round of the thread's work, on the calling thread: the next CPU of
  // the rotation, the queued samples checked there, the start's digests.
  // Tests call it in place of the thread.
  void round();
  // Rounds until nothing checkable is left (at most one turn of the rotation).
  void finalRound();

 private:
  struct Pending {
    CheckSample sample;
    int rounds = 0;  // rounds it has waited
  };
  struct Disagreement {
    CheckSample sample;
    long double check;
    int checkCpu;
    bool referenced;
    Reference::Result reference;
  };

  void loop();
  bool placeOn(int cpu);
  // The evaluation on the CPU the checker is pinned to; false when it was not there.
  bool evaluateOn(int cpu, const CalcKernel::Operands& operands, long double& value);
  bool checkable(const CheckSample& s, int here) const;
  void checkHere(int here);
  void settle(std::vector<Disagreement>& disagreements, int here);
  // The referenced samples whose check agreed, against the reference.
  void compareWithReference();
  int thirdFor(int here, const CheckSample& s) const;
  void startDigestStep();
  void compareDigests();
  // The finding for the start digest of digestCpus_[index] against `note`'s
  // values; false when they do not differ.
  bool settleDigest(int index, const DigestNote& note, CheckFinding& finding);
  void post(const CheckFinding& finding);
  void flushHeld();

  Settings settings_;
  CpuPlacement& placement_;
  Reference reference_;
  std::vector<int> rotation_;
  CrossOff crossOff_ = CrossOff::On;
  std::size_t turn_ = 0;
  std::size_t thirdTurn_ = 0;

  SpscRing<CheckSample, kSampleSlots> samples_;
  SpscRing<DigestNote, 8> notes_;
  SpscRing<CheckFinding, kFindingSlots> findings_;
  std::deque<Pending> pending_;
  std::vector<Disagreement> referenceQueue_;  // checked alike, waiting for the reference
  std::deque<CheckFinding> held_;  // findings waiting for room in the queue

  // The start's known-answer stream, one CPU a round.
  std::vector<int> digestCpus_;
  std::size_t digestNext_ = 0;
  std::vector<std::unique_ptr<long double[]>> digestValues_;  // parallel to digestCpus_
  std::vector<std::uint64_t> digests_;
  std::vector<bool> digestDone_;
  std::deque<DigestNote> notesHeld_;
  DigestNote startNote_{};
  bool startNoteSeen_ = false;
  bool gaveWay_ = false;  // at the least priority since the start's digests were compared

  std::atomic<std::uint64_t> checks_{0};
  std::atomic<std::uint64_t> errors_{0};
  std::atomic<std::uint64_t> checkFaults_{0};
  std::atomic<std::uint64_t> unchecked_{0};
  std::atomic<bool> finishing_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

const char* crossOffName(Checker::CrossOff off);

}  // namespace kaldo
