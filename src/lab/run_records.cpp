#include "lab/run_records.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "run/test_schedule.h"

namespace kaldo {

// One record being formatted, on the stack: appends are cut at the slot size.
class RunRecords::Line {
 public:
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (size_ >= sizeof text_ - 1) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text_ + size_, sizeof text_ - size_, format, args);
    va_end(args);
    if (n > 0) size_ = std::min(sizeof text_ - 1, size_ + static_cast<std::size_t>(n));
  }
  // " key=YYYY-MM-DDThh:mm:ss" of a clock text, "-" for the empty one.
  void addMoment(const char* key, const DateTimeText& text) {
    const std::string_view t = text.view();
    if (t.empty()) return add(" %s=-", key);
    add(" %s=%.4s-%.2s-%.2sT%.8s", key, t.data() + 6, t.data(), t.data() + 3, t.data() + 13);
  }
  // " key=N", or " key=-" for a CPU not known or not decided.
  void addCpu(const char* key, int cpu) {
    if (cpu == kUnknownCpu) return add(" %s=-", key);
    add(" %s=%d", key, cpu);
  }
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[RecordLog::kLineLength + 1] = {};
  std::size_t size_ = 0;
};

namespace {

double evaluationsPerSecond(const RunCounters& c) {
  return c.elapsedSeconds > 0 ? c.passCount * 8 / c.elapsedSeconds : 0;
}

// A value written bare until the records quote: every blank becomes '_'.
std::string bare(std::string text) {
  for (char& ch : text)
    if (ch == ' ') ch = '_';
  return text;
}

const char* endingName(RunRecords::Ending how) {
  switch (how) {
    case RunRecords::Ending::EndMoment: return "end_moment";
    case RunRecords::Ending::Operator: return "operator";
    case RunRecords::Ending::Signal: return "signal";
  }
  return "unknown";
}

}  // namespace

RunRecords::RunRecords(RecordLog& log, Machine machine) : log_(log), machine_(std::move(machine)) {}

void RunRecords::runSetUp(const RunCounters& c, const Tally& tally) {
  Line line;
  if (!started_) {
    line.add("event=start host=%s version=%s cpus=%s", machine_.hostName.c_str(), KALDO_VERSION,
             machine_.allowedCpus.c_str());
    line.addCpu("cpu", checks_.cpu);
  } else {
    line.add("event=restart");
  }
  line.addMoment("start", c.startText);
  line.addMoment("end", c.endText);
  if (!started_) {
    line.add(" checks=%s cross_every=%u", checks_.names.c_str(), checks_.crossEvery);
    if (checks_.referenceEvery) line.add(" reference_every=%llu", static_cast<unsigned long long>(checks_.referenceEvery));
    if (!checks_.crossOff.empty()) line.add(" cross_off=%s", checks_.crossOff.c_str());
  } else {
    line.add(" checks=%llu errors=%llu", static_cast<unsigned long long>(tally.checks),
             static_cast<unsigned long long>(tally.errors));
  }
  started_ = true;
  hoursRecorded_ = 0;
  log_.post(RecordSink::Severity::Info, line.view());
}

void RunRecords::counts(Line& line, const Tally& tally) {
  line.add(" checks=%llu errors=%llu check_faults=%llu unchecked=%llu dropped=%llu",
           static_cast<unsigned long long>(tally.checks), static_cast<unsigned long long>(tally.errors),
           static_cast<unsigned long long>(tally.checkFaults), static_cast<unsigned long long>(tally.unchecked),
           static_cast<unsigned long long>(log_.dropped()));
}

void RunRecords::passEnded(const RunCounters& c, const Tally& tally) {
  const double hours = std::floor(c.elapsedSeconds / kHour);
  if (hours <= hoursRecorded_) [[likely]]
    return;
  hoursRecorded_ = hours;
  Line line;
  line.add("event=hourly");
  line.addMoment("at", c.currentText);
  line.add(" elapsed=%.0f passes=%.0f evaluations_per_second=%.1f", c.elapsedSeconds, c.passCount,
           evaluationsPerSecond(c));
  counts(line, tally);
  log_.post(RecordSink::Severity::Info, line.view());
}

bool RunRecords::recordDue(Limiter& limiter, const RunCounters& c) {
  const double now = c.currentText.empty() ? 0 : TestSchedule::secondsOf(c.currentText);
  if (limiter.records >= kFreeErrorRecords && now - limiter.lastAt < kErrorRecordGap) {
    ++limiter.unrecorded;
    return false;
  }
  ++limiter.records;
  limiter.lastAt = now;
  return true;
}

void RunRecords::errorHead(Line& line, const char* event, const char* kind, const RunCounters& c) {
  line.add("event=%s kind=%s", event, kind);
  line.addMoment("at", c.currentText);
  line.add(" elapsed=%.0f", c.elapsedSeconds);
}

void RunRecords::errorTail(Line& line, Limiter& limiter, const Tally& tally) {
  line.add(" errors=%llu check_faults=%llu unrecorded=%llu", static_cast<unsigned long long>(tally.errors),
           static_cast<unsigned long long>(tally.checkFaults), static_cast<unsigned long long>(limiter.unrecorded));
  limiter.unrecorded = 0;
}

void RunRecords::checkFinding(const RunCounters& c, const CheckFinding& f, const Tally& tally) {
  Limiter& limiter = f.checkFault ? faultLimiter_ : errorLimiter_;
  if (!recordDue(limiter, c)) return;
  Line line;
  errorHead(line, f.checkFault ? "check_fault" : "error", kindName(f.kind), c);
  if (f.kind == CheckFinding::Kind::Digest) {
    if (f.calculation >= 0) line.add(" set=%d", f.calculation);
  } else {
    line.add(" pass=%.0f calculation=%d", f.pass, f.calculation);
  }
  line.addCpu("cpu", f.cpu);
  line.addCpu("check_cpu", f.checkCpu);
  line.addCpu("suspect", f.suspect);
  const bool values = f.kind != CheckFinding::Kind::Digest || f.calculation >= 0;
  if (values) {
    line.add(" value=%La", f.value);
    if (f.hasCheck) line.add(" check=%La", f.check);
    if (f.hasThird) {
      line.add(" third=%La", f.third);
      line.addCpu("third_cpu", f.thirdCpu);
    }
    if (f.hasReference) line.add(" reference=%La bound=%.3e", f.reference, f.bound);
    line.add(" operands=");
    for (std::size_t i = 0; i < f.operands.size(); ++i) line.add(i ? ",%La" : "%La", f.operands[i]);
  }
  errorTail(line, limiter, tally);
  log_.post(RecordSink::Severity::Error, line.view());
}

void RunRecords::blockError(const RunCounters& c, int cpu, double before, double value, double sum, double held,
                            const Tally& tally) {
  if (!recordDue(errorLimiter_, c)) return;
  Line line;
  errorHead(line, "error", "block", c);
  line.add(" pass=%.0f calculation=%d", c.passCount, c.calcIndex);
  line.addCpu("cpu", cpu);
  line.addCpu("check_cpu", cpu);
  line.addCpu("suspect", kUnknownCpu);
  line.add(" element=%.0f before=%a value=%a sum=%a held=%a", c.blockIndex, before, value, sum, held);
  errorTail(line, errorLimiter_, tally);
  log_.post(RecordSink::Severity::Error, line.view());
}

void RunRecords::digest(const RunCounters& c, std::uint64_t digest, int cpu, int count) {
  Line line;
  line.add("event=digest");
  line.addMoment("at", c.currentText);
  line.add(" elapsed=%.0f", c.elapsedSeconds);
  line.addCpu("digest_cpu", cpu);
  line.add(" model=%s build=%s libc=%s count=%d digest=%016llx", bare(machine_.cpuModel).c_str(),
           machine_.buildId.empty() ? "-" : machine_.buildId.c_str(), machine_.libc.c_str(), count,
           static_cast<unsigned long long>(digest));
  log_.post(RecordSink::Severity::Info, line.view());
}

void RunRecords::ended(Ending how, int signo, const RunCounters* c, const Tally& tally, int exitStatus) {
  Line line;
  line.add("event=end how=%s", endingName(how));
  if (how == Ending::Signal) line.add(" signal=%d", signo);
  if (c) {
    line.addMoment("at", c->currentText);
    line.add(" elapsed=%.0f passes=%.0f evaluations_per_second=%.1f", c->elapsedSeconds, c->passCount,
             evaluationsPerSecond(*c));
  }
  counts(line, tally);
  line.add(" exit=%d", exitStatus);
  log_.post(tally.errors ? RecordSink::Severity::Error : RecordSink::Severity::Info, line.view());
}

}  // namespace kaldo
