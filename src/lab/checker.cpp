#include "lab/checker.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <system_error>

namespace kaldo {

namespace {

constexpr std::size_t kHeldLimit = 4096;  // findings kept while the queue to the run is full
constexpr int kValueBytes = 10;           // the x87 format's significant bytes

// Bit for bit over the ten significant bytes: the six above them are padding.
bool sameValue(long double a, long double b) { return std::memcmp(&a, &b, kValueBytes) == 0; }

}  // namespace

const char* crossOffName(Checker::CrossOff off) {
  switch (off) {
    case Checker::CrossOff::On: return "";
    case Checker::CrossOff::OneCpu: return "one_cpu";
    case Checker::CrossOff::NoPeerOfKind: return "no_peer_of_kind";
    case Checker::CrossOff::NoThread: return "no_thread";
  }
  return "unknown";
}

Checker::Checker(Settings settings) : settings_(std::move(settings)), placement_(*settings_.placement) {
  const CpuTopology& topology = settings_.topology;
  const int run = settings_.runCpu;
  if (run != kUnknownCpu) {
    for (const int cpu : topology.sameKind(run))
      if (cpu != run) rotation_.push_back(cpu);
    if (rotation_.empty()) {
      rotation_.push_back(run);  // a repeat on the run's own CPU
      crossOff_ = topology.allowed().size() <= 1 ? CrossOff::OneCpu : CrossOff::NoPeerOfKind;
    }
    digestCpus_ = topology.sameKind(run);
  } else {
    rotation_ = topology.allowed();
    const bool peer = std::any_of(rotation_.begin(), rotation_.end(),
                                  [&](int cpu) { return topology.sameKind(cpu).size() > 1; });
    if (!peer) crossOff_ = rotation_.size() <= 1 ? CrossOff::OneCpu : CrossOff::NoPeerOfKind;
    digestCpus_ = topology.allowed();
  }
  // The system would not say which CPUs there are: check wherever the thread runs.
  if (rotation_.empty()) {
    rotation_.push_back(kUnknownCpu);
    crossOff_ = CrossOff::OneCpu;
  }
  for (std::size_t i = 0; i < digestCpus_.size(); ++i)
    digestValues_.push_back(std::make_unique<long double[]>(KnownAnswer::kCount));
  digests_.assign(digestCpus_.size(), 0);
  digestDone_.assign(digestCpus_.size(), false);
}

Checker::~Checker() {
  if (!thread_.joinable()) return;
  finishing_.store(true, std::memory_order_release);
  thread_.join();
}

bool Checker::start() {
  // Blocked from its first instruction, the thread never takes a signal meant for the run.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!thread_.joinable()) crossOff_ = CrossOff::NoThread;
  return thread_.joinable();
}

void Checker::loop() {
  pthread_setname_np(pthread_self(), "kaldo-check");
  while (!finishing_.load(std::memory_order_acquire)) {
    round();
    // A relative sleep: a faked or stepped wall clock neither shortens nor stretches it.
    std::this_thread::sleep_for(kPeriod);
  }
  finalRound();
  finished_.store(true, std::memory_order_release);
}

bool Checker::finish(std::chrono::milliseconds bound) {
  if (!thread_.joinable()) {
    finalRound();
    return true;
  }
  finishing_.store(true, std::memory_order_release);
  // Counted in sleeps, not read from a clock, as the record log's drain does.
  for (auto waited = std::chrono::milliseconds(0);; ++waited) {
    if (finished_.load(std::memory_order_acquire)) {
      thread_.join();
      return true;
    }
    if (waited >= bound) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Checker::round() {
  flushHeld();
  startDigestStep();
  compareDigests();
  if (!gaveWay_ && startNoteSeen_) {
    // The start's digests, compared with the run's, were the large part of
    // the work and came at the run's priority. What is left is a fifth of a
    // percent of a CPU. Each session weighs the same against others, its
    // weight split over CPUs by its threads' load on each; at nice 0 a
    // checker carrying its load from CPU to CPU took 1 to 2 % of the run's
    // CPU whenever anything else wanted that CPU, at the least priority its
    // load hardly counts.
    placement_.giveWay();
    gaveWay_ = true;
  }
  const int here = rotation_[turn_++ % rotation_.size()];
  if (!placeOn(here)) return;  // the samples wait for the next round
  checkHere(here);
}

void Checker::finalRound() {
  // The run is over: the start's digests not yet evaluated are left out.
  digestNext_ = digestCpus_.size();
  compareDigests();
  for (std::size_t n = 0; n <= rotation_.size(); ++n) {
    const int here = rotation_[turn_++ % rotation_.size()];
    if (placeOn(here)) checkHere(here);
    if (pending_.empty()) break;
  }
  compareWithReference();
  flushHeld();
}

bool Checker::placeOn(int cpu) { return cpu == kUnknownCpu || placement_.pinTo(cpu); }

bool Checker::evaluateOn(int cpu, const CalcKernel::Operands& operands, long double& value) {
  const int before = placement_.currentCpu();
  value = settings_.evaluation(operands);
  const int after = placement_.currentCpu();
  return cpu == kUnknownCpu || (before == cpu && after == cpu);
}

bool Checker::checkable(const CheckSample& s, int here) const {
  if (here == kUnknownCpu) return true;
  const CpuTopology& topology = settings_.topology;
  const int kindHere = topology.kindOf(here);
  const int cpu = s.cpu();
  if (cpu != kUnknownCpu) {
    // Another CPU of its kind; its own only when its kind has no other here.
    if (cpu != here) return topology.kindOf(cpu) == kindHere;
    return topology.sameKind(cpu).size() <= 1;
  }
  // Moved during the evaluation: a CPU of the kind it ran on at both ends.
  if (!topology.mixedKinds()) return true;
  return topology.kindOf(s.cpuBefore) == kindHere && topology.kindOf(s.cpuAfter) == kindHere;
}

void Checker::checkHere(int here) {
  CheckSample sample;
  while (samples_.pop(sample)) {
    if (pending_.size() >= kPendingLimit) {
      pending_.pop_front();
      unchecked_.fetch_add(1, std::memory_order_relaxed);
    }
    pending_.push_back(Pending{sample, 0});
  }
  // A sample that found no CPU of its kind in two turns of the rotation never will.
  const int patience = 2 * static_cast<int>(rotation_.size()) + 2;
  const std::uint32_t every = settings_.referenceEvery;
  std::vector<Disagreement> disagreements;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const CheckSample& s = it->sample;
    if (!checkable(s, here)) {
      if (++it->rounds > patience) {
        it = pending_.erase(it);
        unchecked_.fetch_add(1, std::memory_order_relaxed);
      } else {
        ++it;
      }
      continue;
    }
    long double check = 0;
    if (!evaluateOn(here, s.operands, check)) break;  // moved off `here`: the rest waits
    checks_.fetch_add(1, std::memory_order_relaxed);
    Disagreement d{s, check, here, every != 0 && s.serial % every == 0, {}};
    if (sameValue(check, s.value)) {
      if (d.referenced) referenceQueue_.push_back(d);
    } else if (here == s.cpu()) {
      // Two evaluations on one CPU differ: that CPU is wrong, whichever time it was.
      CheckFinding f = findingOf(CheckFinding::Kind::Repeat, s, here, check);
      f.suspect = here;
      if (d.referenced) {
        d.reference = reference_.evaluate(s.operands);
        f.hasReference = true;
        f.reference = d.reference.value;
        f.bound = d.reference.bound;
      }
      post(f);
    } else {
      disagreements.push_back(d);
    }
    it = pending_.erase(it);
  }
  if (!disagreements.empty()) settle(disagreements, here);
  if (referenceQueue_.size() >= kReferenceBurst) compareWithReference();
}

void Checker::compareWithReference() {
  for (Disagreement& d : referenceQueue_) {
    const CheckSample& s = d.sample;
    d.reference = reference_.evaluate(s.operands);
    if (reference_.agrees(s.value, d.reference)) continue;
    // Both CPUs gave the same wrong value: a fault they share, and the run's CPU has it.
    CheckFinding f = findingOf(CheckFinding::Kind::Reference, s, d.checkCpu, d.check);
    f.suspect = s.cpu();
    f.hasReference = true;
    f.reference = d.reference.value;
    f.bound = d.reference.bound;
    post(f);
  }
  referenceQueue_.clear();
}

int Checker::thirdFor(int here, const CheckSample& s) const {
  if (here == kUnknownCpu) return kUnknownCpu;
  std::vector<int> candidates;
  for (const int cpu : settings_.topology.sameKind(here))
    if (cpu != here && cpu != s.cpuBefore && cpu != s.cpuAfter) candidates.push_back(cpu);
  if (candidates.empty()) return kUnknownCpu;
  return candidates[thirdTurn_ % candidates.size()];
}

void Checker::settle(std::vector<Disagreement>& disagreements, int here) {
  ++thirdTurn_;
  // One move to each third CPU, for all the round's disagreements that go there.
  std::vector<int> thirds;
  for (const Disagreement& d : disagreements) thirds.push_back(thirdFor(here, d.sample));
  std::vector<int> order = thirds;
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  std::vector<bool> hasThird(disagreements.size(), false);
  std::vector<long double> third(disagreements.size(), 0);
  for (const int cpu : order) {
    if (cpu == kUnknownCpu || !placeOn(cpu)) continue;
    for (std::size_t i = 0; i < disagreements.size(); ++i)
      if (thirds[i] == cpu) hasThird[i] = evaluateOn(cpu, disagreements[i].sample.operands, third[i]);
  }
  for (std::size_t i = 0; i < disagreements.size(); ++i) {
    Disagreement& d = disagreements[i];
    const CheckSample& s = d.sample;
    CheckFinding f = findingOf(CheckFinding::Kind::Cross, s, d.checkCpu, d.check);
    bool decided = false;
    if (hasThird[i]) {
      f.hasThird = true;
      f.thirdCpu = thirds[i];
      f.third = third[i];
      // Two CPUs against one: the one alone is the suspect.
      if (sameValue(third[i], s.value)) {
        f.suspect = d.checkCpu;
        f.checkFault = true;
        decided = true;
      } else if (sameValue(third[i], d.check)) {
        f.suspect = s.cpu();
        decided = true;
      }
    }
    if (d.referenced || !decided) d.reference = reference_.evaluate(s.operands);
    if (d.referenced) {
      f.hasReference = true;
      f.reference = d.reference.value;
      f.bound = d.reference.bound;
    }
    if (!decided) {
      f.hasReference = true;
      f.reference = d.reference.value;
      f.bound = d.reference.bound;
      // No third, or three answers: the reference decides, if one value alone is within its bound.
      const bool valueRight = reference_.agrees(s.value, d.reference);
      const bool checkRight = reference_.agrees(d.check, d.reference);
      if (valueRight && !checkRight) {
        f.suspect = d.checkCpu;
        f.checkFault = true;
      } else if (checkRight && !valueRight) {
        f.suspect = s.cpu();
      }
    }
    post(f);
  }
}

void Checker::startDigestStep() {
  if (digestNext_ >= digestCpus_.size()) return;
  const std::size_t i = digestNext_++;
  const int cpu = digestCpus_[i];
  if (!placeOn(cpu)) return;
  KnownAnswer stream;
  const int before = placement_.currentCpu();
  stream.step(settings_.evaluation, KnownAnswer::kCount, digestValues_[i].get());
  const int after = placement_.currentCpu();
  digests_[i] = stream.digest();
  digestDone_[i] = cpu == kUnknownCpu || (before == cpu && after == cpu);
}

void Checker::compareDigests() {
  DigestNote note;
  while (notes_.pop(note)) notesHeld_.push_back(note);
  if (digestNext_ < digestCpus_.size()) return;  // the start's digests first
  const CpuTopology& topology = settings_.topology;
  while (!notesHeld_.empty()) {
    note = notesHeld_.front();
    notesHeld_.pop_front();
    const auto own = std::find(digestCpus_.begin(), digestCpus_.end(), note.cpu);
    const std::size_t ownIndex = own == digestCpus_.end() ? digestCpus_.size() : own - digestCpus_.begin();
    const bool ownDone = ownIndex < digestCpus_.size() && digestDone_[ownIndex];
    if (!note.atStart) {
      // An hour later the run's CPU must still give what it gave at the start;
      // without its own start digest, what the run's gave, on a CPU of its kind.
      CheckFinding f;
      f.kind = CheckFinding::Kind::Digest;
      f.cpu = note.cpu;
      f.calculation = -1;
      if (ownDone) {
        if (note.digest == digests_[ownIndex]) continue;
        f.checkCpu = f.suspect = note.cpu;
      } else {
        const bool comparable = startNoteSeen_ && (note.cpu == kUnknownCpu || startNote_.cpu == kUnknownCpu
                                                       ? !topology.mixedKinds()
                                                       : topology.kindOf(note.cpu) == topology.kindOf(startNote_.cpu));
        if (!comparable || note.digest == startNote_.digest) continue;
        f.checkCpu = startNote_.cpu;
        f.suspect = note.cpu == startNote_.cpu ? note.cpu : kUnknownCpu;
      }
      post(f);
      continue;
    }
    startNote_ = note;
    startNoteSeen_ = true;
    if (!note.values) continue;
    // The run's CPU evaluated twice (by the run and here) and two answers: it is wrong.
    const long double* base = note.values;
    std::uint64_t baseDigest = note.digest;
    bool runBlamed = false;
    CheckFinding f;
    if (ownDone && digests_[ownIndex] != note.digest && settleDigest(static_cast<int>(ownIndex), note, f)) {
      post(f);
      runBlamed = true;
      base = digestValues_[ownIndex].get();
      baseDigest = digests_[ownIndex];
    }
    DigestNote judged = note;
    judged.values = base;
    judged.digest = baseDigest;
    for (std::size_t i = 0; i < digestCpus_.size(); ++i) {
      if (i == ownIndex || !digestDone_[i] || digests_[i] == baseDigest) continue;
      if (note.cpu == kUnknownCpu ? topology.mixedKinds() : topology.kindOf(digestCpus_[i]) != topology.kindOf(note.cpu))
        continue;
      if (!settleDigest(static_cast<int>(i), judged, f)) continue;
      // The run's digest wrong is one error, however many CPUs say so.
      if (!f.checkFault && runBlamed) continue;
      runBlamed = runBlamed || !f.checkFault;
      post(f);
    }
  }
}

bool Checker::settleDigest(int index, const DigestNote& note, CheckFinding& f) {
  const long double* mine = digestValues_[index].get();
  int at = 0;
  while (at < KnownAnswer::kCount && sameValue(mine[at], note.values[at])) ++at;
  if (at == KnownAnswer::kCount) return false;  // the same values: no difference to settle
  const int other = digestCpus_[index];
  f = CheckFinding{};
  f.kind = CheckFinding::Kind::Digest;
  f.cpu = note.cpu;
  f.checkCpu = other;
  f.calculation = at;
  f.value = note.values[at];
  f.hasCheck = true;
  f.check = mine[at];
  f.operands = KnownAnswer::operandsAt(at);
  if (other == note.cpu) {
    f.suspect = other;
    return true;
  }
  for (std::size_t j = 0; j < digestCpus_.size(); ++j) {
    const int cpu = digestCpus_[j];
    if (cpu == other || cpu == note.cpu || !digestDone_[j]) continue;
    if (settings_.topology.kindOf(cpu) != settings_.topology.kindOf(other)) continue;
    f.hasThird = true;
    f.thirdCpu = cpu;
    f.third = digestValues_[j][at];
    break;
  }
  bool decided = false;
  if (f.hasThird && sameValue(f.third, f.value)) {
    f.suspect = other;
    f.checkFault = true;
    decided = true;
  } else if (f.hasThird && sameValue(f.third, f.check)) {
    f.suspect = note.cpu;
    decided = true;
  }
  if (!decided) {
    const Reference::Result r = reference_.evaluate(f.operands);
    f.hasReference = true;
    f.reference = r.value;
    f.bound = r.bound;
    const bool valueRight = reference_.agrees(f.value, r);
    const bool checkRight = reference_.agrees(f.check, r);
    if (valueRight && !checkRight) {
      f.suspect = other;
      f.checkFault = true;
    } else if (checkRight && !valueRight) {
      f.suspect = note.cpu;
    }
  }
  return true;
}

void Checker::post(const CheckFinding& finding) {
  // The counts first: whoever takes the finding reads counts that include it.
  (finding.checkFault ? checkFaults_ : errors_).fetch_add(1, std::memory_order_release);
  if (held_.empty() && findings_.push(finding)) return;
  if (held_.size() < kHeldLimit) held_.push_back(finding);
}

void Checker::flushHeld() {
  while (!held_.empty() && findings_.push(held_.front())) held_.pop_front();
}

}  // namespace kaldo
