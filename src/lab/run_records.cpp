/*
 * Builds the records of a verifying run on the caller's thread and posts them to the record log. A
 * public call reads the monotonic clock if it needs elapsed time, opens a record through begin(),
 * adds its fields and posts it. Pass totals, the run number, the hour marks and the health error
 * count are shared state, so runSetUp must come before the passes of a run, and finalHealth before
 * ended. Check findings and block errors also go through a limiter, which may turn them into a
 * mere count carried by a later record.
 */
#include "lab/run_records.h"

#include <cmath>
#include <cstdio>

namespace kaldo {

namespace {

// The switch has no default, so the last return catches only a value outside the three
// enumerators.
const char* endingName(RunRecords::Ending how) {
  switch (how) {
    case RunRecords::Ending::EndMoment: return "end_moment";
    case RunRecords::Ending::Operator: return "operator";
    case RunRecords::Ending::Signal: return "signal";
  }
  return "unknown";
}

// A negative duration is written as 0; others are given with one decimal.
void seconds(Record& r, const char* key, double value) { r.decimal(key, value < 0 ? 0 : value, 1); }

}  // namespace

// The log and the clock are held by reference, so both must outlive this object.
RunRecords::RunRecords(RecordLog& log, RecordClock& clock, Machine machine, Settings settings)
    : log_(log), clock_(clock), machine_(std::move(machine)), settings_(std::move(settings)) {
  cpuText_ = machine_.cpu >= 0 ? std::to_string(machine_.cpu) : "-";
}

// Only the start record reads these five settings, and it is made once, in the first runSetUp. A
// call after that changes no record.
void RunRecords::describeChecks(std::string checks, std::uint32_t repeatEvery, std::uint32_t crossEvery,
                                std::uint32_t referenceEvery, std::string crossOff) {
  settings_.checks = std::move(checks);
  settings_.repeatEvery = repeatEvery;
  settings_.crossEvery = crossEvery;
  settings_.referenceEvery = referenceEvery;
  settings_.crossOff = std::move(crossOff);
}

// Draws the sequence number at once, so call it only for a record that will be posted: a number
// drawn and not used would look like a lost record.
Record RunRecords::begin(const char* event, int cpu) {
  Record r(event);
  r.number("seq", log_.nextSeq());
  r.text("host", machine_.hostName);
  r.text("instance", machine_.instance);
  cpuField(r, "cpu", cpu);
  return r;
}

// A negative CPU is written as "-", so the key is present either way. The test has to precede the
// cast, which would turn -1 into a huge unsigned number.
void RunRecords::cpuField(Record& r, const char* key, int cpu) {
  if (cpu >= 0) r.number(key, static_cast<std::uint64_t>(cpu));
  else r.text(key, "-");
}

// An interval of zero or less gives 0 instead of an infinity or NaN. For example, 450 passes of 8
// evaluations in 60 s give 3600 / 60 = 60.
double RunRecords::rate(double evaluations, double seconds) const {
  return seconds > 0 ? evaluations / seconds : 0;
}

void RunRecords::runSetUp(const RunCounters& c, const Tally& tally) {
  const double now = clock_.monotonicSeconds();
  if (!started_) {
    startedAt_ = now;
    lastHourAt_ = now;
  } else {
    // Must happen before runPasses_ is cleared. If the first run made 500 passes, passes() is
    // still 500 right after the restart, and grows from there.
    passesBefore_ += runPasses_;
  }
  runPasses_ = 0;
  runStartedAt_ = now;
  ++run_;
  if (!started_) {
    Record r = begin("start");
    r.signedNumber("pid", settings_.pid);
    r.text("version", KALDO_VERSION);
    r.text("build", machine_.buildId);
    r.text("libc", machine_.libc);
    r.text("cpus", machine_.allowedCpus);
    r.text("start", clock_.momentOf(c.startText).view());
    r.text("end", clock_.momentOf(c.endText).view());
    r.text("checks", settings_.checks);
    // A zero interval means the check is not made, and its field is left out rather than written
    // as 0.
    if (settings_.repeatEvery) r.number("repeat_every", settings_.repeatEvery);
    if (settings_.crossEvery) r.number("cross_every", settings_.crossEvery);
    if (settings_.referenceEvery) r.number("reference_every", settings_.referenceEvery);
    r.text("cross_off", settings_.crossOff);
    r.text("log_file", settings_.logFile);
    log_.post(RecordSink::Severity::Info, r);

    const MachineDescription& d = settings_.description;
    Record m = begin("machine");
    m.text("cpu_model", d.cpuModel);
    m.text("microcode", d.microcode);
    m.text("cpu_kinds", d.cpuKinds);
    m.text("kernel", d.kernel);
    if (d.memoryBytes) m.number("memory", d.memoryBytes);
    m.text("sys_vendor", d.sysVendor);
    m.text("product", d.product);
    m.text("serial", d.serial);
    m.text("board_vendor", d.boardVendor);
    m.text("board", d.board);
    m.text("board_serial", d.boardSerial);
    m.text("firmware", d.firmware);
    m.text("firmware_date", d.firmwareDate);
    log_.post(RecordSink::Severity::Info, m);
  } else {
    Record r = begin("restart");
    r.number("run", static_cast<std::uint64_t>(run_));
    r.text("start", clock_.momentOf(c.startText).view());
    r.text("end", clock_.momentOf(c.endText).view());
    r.decimal("passes", passes(), 0);
    r.number("checks", tally.checks);
    r.number("errors", errors(tally));
    log_.post(RecordSink::Severity::Info, r);
  }
  // Set last, because both tests of started_ above need the old value: the first chooses the time
  // origin, the second the kind of record.
  started_ = true;
}

// Health errors are taken in first, so that an hourly record made at the same tick already has
// them in its error total.
void RunRecords::tick(const RunCounters& c, const Tally& tally) {
  recordHealthErrors(&c, tally);
  const double now = clock_.monotonicSeconds();
  // Whole hours since the first setup: 7199 s gives 1, 7200 s gives 2. Because the count is
  // compared and then stored, a gap that spans several hour marks yields one hourly record, not a
  // backlog.
  const auto hours = static_cast<std::uint64_t>(std::floor((now - startedAt_) / kHour));
  if (hours > hoursRecorded_) {
    hoursRecorded_ = hours;
    hourly(c, tally, now);
  }
}

void RunRecords::hourly(const RunCounters& c, const Tally& tally, double now) {
  Record r = begin("hourly");
  r.text("at", clock_.now().view());
  seconds(r, "elapsed", now - startedAt_);
  r.number("run", static_cast<std::uint64_t>(run_));
  seconds(r, "run_elapsed", now - runStartedAt_);
  r.decimal("passes", passes(), 0);
  r.decimal("run_passes", c.passCount, 0);
  r.decimal("evaluations_per_second", rate(passes() * kEvaluationsPerPass, now - startedAt_), 1);
  // Both baselines run across restarts: passes() is a total over all runs, so an hour with a
  // restart in it still gets a correct difference.
  r.decimal("hour_evaluations_per_second", rate((passes() - lastHourPasses_) * kEvaluationsPerPass, now - lastHourAt_),
            1);
  r.number("checks", tally.checks);
  r.number("errors", errors(tally));
  r.number("check_faults", tally.checkFaults);
  r.number("unchecked", tally.unchecked);
  r.marker(Record::Type::Dropped, "dropped");
  r.add(Record::Type::Health, "health", "fresh");
  // Moved only after the hour's rate has been computed from the old values; earlier, the interval
  // would be zero and the rate 0.
  lastHourAt_ = now;
  lastHourPasses_ = passes();
  log_.post(RecordSink::Severity::Info, r);
}

// Turns the sources' running totals into increments. With 2 already recorded and 5 now seen, one
// record with a count of 3 is posted and healthErrors_ grows by 3. These records bypass the
// limiters. `c` may be null, and then the pass is left out.
void RunRecords::recordHealthErrors(const RunCounters* c, const Tally& tally) {
  HealthSource* health = settings_.health;
  if (!health) return;
  const HealthSource::Kind kinds[] = {HealthSource::Kind::MachineCheck, HealthSource::Kind::Edac};
  for (const HealthSource::Kind kind : kinds) {
    // The enumerator's value indexes the two-element recordedUncorrected_, so a further kind needs
    // a larger array.
    const auto index = static_cast<std::size_t>(kind);
    const std::uint64_t seen = health->uncorrected(kind);
    if (seen <= recordedUncorrected_[index]) continue;
    const std::uint64_t fresh = seen - recordedUncorrected_[index];
    recordedUncorrected_[index] = seen;
    // Added before the record is filled, so its "errors" field includes the ones it reports.
    healthErrors_ += fresh;
    const double now = clock_.monotonicSeconds();
    Record r = begin("error");
    r.text("kind", kind == HealthSource::Kind::MachineCheck ? "machine_check" : "edac");
    r.text("at", clock_.now().view());
    if (started_) {
      seconds(r, "elapsed", now - startedAt_);
      r.number("run", static_cast<std::uint64_t>(run_));
    }
    if (c) r.decimal("pass", c->passCount, 0);
    r.number("count", fresh);
    char place[64];
    health->lastPlace(kind, place, sizeof place);
    r.text("place", place);
    r.number("errors", errors(tally));
    log_.post(RecordSink::Severity::Error, r);
  }
}

// The gap is measured from the last record made, not from the last finding. If the tenth record
// was made at 100 s, a finding at 130 s is only counted, and one at 160 s gets a record, since 60
// is not less than 60.
bool RunRecords::recordDue(Limiter& limiter, double now) {
  if (limiter.records >= kFreeErrorRecords && now - limiter.lastAt < kErrorRecordGap) {
    ++limiter.unrecorded;
    return false;
  }
  ++limiter.records;
  limiter.lastAt = now;
  return true;
}

void RunRecords::errorHead(Record& r, const char* kind, double pass, int calculation, double now) {
  r.text("kind", kind);
  r.text("at", clock_.now().view());
  seconds(r, "elapsed", now - startedAt_);
  r.number("run", static_cast<std::uint64_t>(run_));
  r.decimal("pass", pass, 0);
  if (calculation >= 0) r.number("calculation", static_cast<std::uint64_t>(calculation));
}

void RunRecords::findingFields(Record& r, const CheckFinding& f) {
  cpuField(r, "check_cpu", f.checkCpu);
  cpuField(r, "suspect", f.suspect);
  // An hour's digest that differs has no set of its own to show.
  if (f.kind == CheckFinding::Kind::Digest && f.calculation < 0) return;
  if (f.kind == CheckFinding::Kind::Digest) r.number("set", static_cast<std::uint64_t>(f.calculation));
  r.hexFloat("value", f.value);
  if (f.hasCheck) r.hexFloat("check", f.check);
  if (f.hasThird) {
    r.hexFloat("third", f.third);
    cpuField(r, "third_cpu", f.thirdCpu);
  }
  if (f.hasReference) r.hexFloat("reference", f.reference);
  if (f.hasReference && std::isfinite(f.bound)) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%.3g", f.bound);
    // snprintf returns the length the full text would need, so this leaves the field out if it was
    // cut short.
    if (n > 0 && n < static_cast<int>(sizeof text)) r.add(Record::Type::Number, "bound", {text, static_cast<std::size_t>(n)});
  }
  char text[Record::kBytes / 2];
  std::size_t size = 0;
  for (std::size_t i = 0; i < f.operands.size() && size < sizeof text; ++i) {
    const int n = std::snprintf(text + size, sizeof text - size, i ? ",%La" : "%La", f.operands[i]);
    if (n < 0) break;
    // On truncation the returned length exceeds what was stored, so size is held at the last byte
    // before the terminator. Later operands then add nothing, and the list ends cut off instead of
    // overrunning the buffer.
    size = std::min(sizeof text - 1, size + static_cast<std::size_t>(n));
  }
  r.text("operands", {text, size});
}

// Reports how many findings the limiter held back since its last record, then starts that count
// again.
void RunRecords::errorTail(Record& r, Limiter& limiter, const Tally& tally) {
  r.number("errors", errors(tally));
  r.number("check_faults", tally.checkFaults);
  r.number("unrecorded", limiter.unrecorded);
  limiter.unrecorded = 0;
  log_.post(RecordSink::Severity::Error, r);
}

void RunRecords::checkFinding(const RunCounters& c, const CheckFinding& f, const Tally& tally) {
  const double now = clock_.monotonicSeconds();
  // Separate limiters keep a flood of check faults from using up the allowance of real errors, and
  // the reverse.
  Limiter& limiter = f.checkFault ? faultLimiter_ : errorLimiter_;
  // Decided before begin(), so a suppressed finding uses no sequence number and leaves no gap.
  if (!recordDue(limiter, now)) return;
  // The common cpu field: where the run's value was computed.
  Record r = begin(f.checkFault ? "check_fault" : "error", f.cpu);
  // The calculation the check was of (the checker took it up a little later);
  // a digest's finding is of a set of the stream, in the pass it was found.
  if (f.kind == CheckFinding::Kind::Digest) errorHead(r, kindName(f.kind), c.passCount, -1, now);
  else errorHead(r, kindName(f.kind), f.pass, f.calculation, now);
  findingFields(r, f);
  errorTail(r, limiter, tally);
}

void RunRecords::blockError(const RunCounters& c, const BlockError& e, const Tally& tally) {
  const double now = clock_.monotonicSeconds();
  // Shares the limiter with the errors that checkFinding records, so the two draw on one
  // allowance.
  if (!recordDue(errorLimiter_, now)) return;
  Record r = begin("error");
  errorHead(r, "block", c.passCount, c.calcIndex < 0 ? 0 : c.calcIndex, now);
  // Checked where it ran: on the run's own thread.
  cpuField(r, "check_cpu", machine_.cpu);
  cpuField(r, "suspect", -1);
  r.decimal("element", c.blockIndex, 0);
  // The block holds doubles: exact as C99 hexadecimal floats of the double.
  for (const auto& [key, value] : {std::pair{"before", e.before}, {"value", e.value}, {"sum", e.sum}, {"held", e.held}}) {
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%a", value);
    if (n > 0 && n < static_cast<int>(sizeof text)) r.text(key, {text, static_cast<std::size_t>(n)});
  }
  errorTail(r, errorLimiter_, tally);
}

void RunRecords::digest(const Digest& d) {
  const double now = clock_.monotonicSeconds();
  Record r = begin("digest");
  r.text("at", clock_.now().view());
  // Before the first setup startedAt_ is still 0, and the difference would be the raw clock
  // reading, so 0 is written.
  seconds(r, "elapsed", started_ ? now - startedAt_ : 0);
  cpuField(r, "digest_cpu", d.cpu);
  const MachineDescription& m = settings_.description;
  std::string model = m.cpuModel;
  // The separator is added only after a model name, so a signature alone stands without a leading
  // comma.
  if (!m.cpuSignature.empty()) model += (model.empty() ? "" : ", ") + m.cpuSignature;
  r.text("model", model);
  r.text("build", machine_.buildId);
  r.text("libc", machine_.libc);
  r.number("count", d.count);
  char hex[20];
  // Padded to 16 digits, so 0xab becomes 00000000000000ab; with the terminator that takes 17 of
  // the 20 bytes.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(d.value));
  r.text("digest", hex);
  log_.post(RecordSink::Severity::Info, r);
}

void RunRecords::finalHealth(const RunCounters* c, const Tally& tally) {
  if (!settings_.health) return;
  // Drains only if the request got into the queue, and waits about half a second at most. The
  // counters are read below whether or not the drain finished in time.
  if (log_.requestHealth()) log_.drain(std::chrono::milliseconds(500));
  recordHealthErrors(c, tally);
}

void RunRecords::ended(Ending how, int signo, const RunCounters* c, const Tally& tally, int exitStatus) {
  const double now = clock_.monotonicSeconds();
  Record r = begin("end");
  r.text("how", endingName(how));
  if (how == Ending::Signal) r.number("signal", static_cast<std::uint64_t>(signo));
  r.text("at", clock_.now().view());
  if (started_) {
    seconds(r, "elapsed", now - startedAt_);
    r.number("run", static_cast<std::uint64_t>(run_));
  }
  if (c) {
    r.decimal("run_passes", c->passCount, 0);
    // Brings the run's count up to date before passes() is used for the totals below.
    runPasses_ = c->passCount;
  }
  if (started_) {
    r.decimal("passes", passes(), 0);
    r.decimal("evaluations_per_second", rate(passes() * kEvaluationsPerPass, now - startedAt_), 1);
  }
  r.number("checks", tally.checks);
  r.number("errors", errors(tally));
  r.number("check_faults", tally.checkFaults);
  r.number("unchecked", tally.unchecked);
  r.marker(Record::Type::Dropped, "dropped");
  r.signedNumber("exit", exitStatus);
  r.marker(Record::Type::Health, "health");
  // The end record has Error severity as soon as one error was counted, machine errors from the
  // health source included; check faults alone leave it at Info.
  log_.post(errors(tally) ? RecordSink::Severity::Error : RecordSink::Severity::Info, r);
}

}  // namespace kaldo
