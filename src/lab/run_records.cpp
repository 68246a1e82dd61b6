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
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[RecordLog::kLineLength + 1] = {};
  std::size_t size_ = 0;
};

namespace {

double evaluationsPerSecond(const RunCounters& c) {
  return c.elapsedSeconds > 0 ? c.passCount * 8 / c.elapsedSeconds : 0;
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

RunRecords::RunRecords(RecordLog& log, Machine machine, std::uint32_t checkEvery)
    : log_(log), machine_(std::move(machine)), checkEvery_(checkEvery) {}

void RunRecords::runSetUp(const RunCounters& c, const Tally& tally) {
  Line line;
  if (!started_) {
    line.add("event=start host=%s version=%s cpus=%s", machine_.hostName.c_str(), KALDO_VERSION,
             machine_.allowedCpus.c_str());
  } else {
    line.add("event=restart");
  }
  line.addMoment("start", c.startText);
  line.addMoment("end", c.endText);
  if (!started_) line.add(" check_every=%u", checkEvery_);
  else line.add(" checks=%llu errors=%llu", static_cast<unsigned long long>(tally.checks),
                static_cast<unsigned long long>(tally.errors));
  started_ = true;
  hoursRecorded_ = 0;
  log_.post(RecordSink::Severity::Info, line.view());
}

void RunRecords::passEnded(const RunCounters& c, const Tally& tally) {
  const double hours = std::floor(c.elapsedSeconds / kHour);
  if (hours <= hoursRecorded_) [[likely]]
    return;
  hoursRecorded_ = hours;
  Line line;
  line.add("event=hourly");
  line.addMoment("at", c.currentText);
  line.add(" elapsed=%.0f passes=%.0f evaluations_per_second=%.1f checks=%llu errors=%llu dropped=%llu",
           c.elapsedSeconds, c.passCount, evaluationsPerSecond(c), static_cast<unsigned long long>(tally.checks),
           static_cast<unsigned long long>(tally.errors), static_cast<unsigned long long>(log_.dropped()));
  log_.post(RecordSink::Severity::Info, line.view());
}

bool RunRecords::errorRecordDue(const RunCounters& c) {
  const double now = c.currentText.empty() ? 0 : TestSchedule::secondsOf(c.currentText);
  if (errorRecords_ >= kFreeErrorRecords && now - lastErrorRecordAt_ < kErrorRecordGap) {
    ++unrecorded_;
    return false;
  }
  ++errorRecords_;
  lastErrorRecordAt_ = now;
  return true;
}

void RunRecords::errorHead(Line& line, const char* check, const RunCounters& c) {
  line.add("event=error check=%s", check);
  line.addMoment("at", c.currentText);
  line.add(" elapsed=%.0f pass=%.0f calculation=%d", c.elapsedSeconds, c.passCount, c.calcIndex);
}

void RunRecords::errorTail(Line& line, const Tally& tally) {
  line.add(" errors=%llu unrecorded=%llu", static_cast<unsigned long long>(tally.errors),
           static_cast<unsigned long long>(unrecorded_));
  unrecorded_ = 0;
  log_.post(RecordSink::Severity::Error, line.view());
}

void RunRecords::calculationError(const RunCounters& c, const Operands& operands, double first, double second,
                                  const Tally& tally) {
  if (!errorRecordDue(c)) return;
  Line line;
  errorHead(line, "calculation", c);
  line.add(" first=%a second=%a operands=", first, second);
  for (std::size_t i = 0; i < operands.size(); ++i) line.add(i ? ",%La" : "%La", operands[i]);
  errorTail(line, tally);
}

void RunRecords::blockError(const RunCounters& c, double before, double value, double sum, double held,
                            const Tally& tally) {
  if (!errorRecordDue(c)) return;
  Line line;
  errorHead(line, "block", c);
  line.add(" element=%.0f before=%a value=%a sum=%a held=%a", c.blockIndex, before, value, sum, held);
  errorTail(line, tally);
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
  line.add(" checks=%llu errors=%llu dropped=%llu exit=%d", static_cast<unsigned long long>(tally.checks),
           static_cast<unsigned long long>(tally.errors), static_cast<unsigned long long>(log_.dropped()),
           exitStatus);
  log_.post(tally.errors ? RecordSink::Severity::Error : RecordSink::Severity::Info, line.view());
}

}  // namespace kaldo
