// What the records cost the run's thread: passEnded at every pass (one store
// and the tick's relaxed load), and an error record built on the stack and
// posted into the queue (the writer encodes it in both forms, off the run's
// thread; its cost is measured apart).
#include <benchmark/benchmark.h>

#include "lab/record_encoding.h"
#include "lab/record_log.h"
#include "lab/run_records.h"

namespace {

using namespace kaldo;

class NullSink : public RecordSink {
 public:
  explicit NullSink(Form form) : form_(form) {}
  Form form() const override { return form_; }
  bool write(Severity, std::string_view) override { return true; }

 private:
  Form form_;
};

struct Rig {
  Rig() {
    machine.hostName = "rig7.lab.example";
    machine.allowedCpus = "3";
    machine.cpu = 3;
    machine.instance = "c18da5fb03bde7c2";
    records.runSetUp(counters, tally);
  }
  NullSink logfmt{RecordSink::Form::Logfmt}, json{RecordSink::Form::JsonLine};
  RecordLog log{{&logfmt, &json}, RecordLog::Options{}};
  SystemRecordClock clock;
  Machine machine;
  RunRecords records{log, clock, machine, RunRecords::Settings{}};
  RunCounters counters;
  RunRecords::Tally tally;
};

void BM_PassEndedRecords(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    rig.counters.passCount += 1;
    rig.records.passEnded(rig.counters, rig.tally);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PassEndedRecords);

// An error record, past the limit (no record: the run's usual cost in a storm
// of errors), and one that is made and posted.
void BM_ErrorRecordOnTheRunsThread(benchmark::State& state) {
  Rig rig;
  CheckFinding f;
  f.operands.fill(0x1.23456789abcdef0p+3L);
  f.value = 1.5L;
  f.hasCheck = true;
  f.check = 1.75L;
  for (auto _ : state) {
    rig.records.checkFinding(rig.counters, f, rig.tally);
    state.PauseTiming();
    rig.log.drain(std::chrono::milliseconds(1000));  // room in the queue for the next
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ErrorRecordOnTheRunsThread)->Iterations(2000);

// The writer's side: one error record encoded as logfmt and as JSON.
void BM_ErrorRecordEncoded(benchmark::State& state) {
  Record r("error");
  r.number("seq", 12);
  r.text("host", "rig7.lab.example");
  r.text("instance", "c18da5fb03bde7c2");
  r.number("cpu", 3);
  r.text("kind", "repeat");
  r.text("at", "2026-12-25T10:02:25+01:00");
  for (int i = 0; i < 8; ++i) r.hexFloat("operand", 0x1.23456789abcdef0p+3L);
  for (auto _ : state) {
    benchmark::DoNotOptimize(logfmtOf(r));
    benchmark::DoNotOptimize(jsonLineOf(r));
  }
}
BENCHMARK(BM_ErrorRecordEncoded);

}  // namespace
