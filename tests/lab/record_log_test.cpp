// The record log between the run's thread and the writer thread: records pass
// on in order; a sink that hangs never holds up post(), whose records are then
// dropped and counted once the queue is full; the end's drain is bounded.
#include "lab/record_log.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <string>
#include <vector>

#include "lab/machine_posix.h"
#include "support/hang_guard.h"
#include "support/test_log_sink.h"

#include "lab/record.h"
#include "lab/record_encoding.h"

namespace kaldo {
namespace {

using namespace std::chrono_literals;

Record event(const std::string& name) { return Record(name); }

TEST(RecordLogThread, RecordsReachTheSinkInOrderWithTheirSeverity) {
  TestLogSink sink;
  {
    RecordLog log(sink);
    ASSERT_TRUE(log.writing());
    EXPECT_TRUE(log.post(RecordSink::Severity::Info, event("a")));
    EXPECT_TRUE(log.post(RecordSink::Severity::Error, event("b")));
    EXPECT_TRUE(log.drain(10s));
    EXPECT_EQ(log.dropped(), 0u);
  }
  const auto entries = sink.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], std::make_pair(RecordSink::Severity::Info, std::string("event=a")));
  EXPECT_EQ(entries[1], std::make_pair(RecordSink::Severity::Error, std::string("event=b")));
}

TEST(RecordLogThread, HangingSinkNeverHoldsUpPostWhichDropsAndCountsWhenFull) {
  HangGuard dog("a post to a hanging sink");
  TestLogSink sink;
  sink.stall();
  RecordLog log(sink);
  ASSERT_TRUE(log.post(RecordSink::Severity::Info, event("0")));
  sink.awaitWrites(1);  // the writer hangs in the sink with record 0 in hand, its slot still taken
  constexpr int kExtra = 5;
  int taken = 1;
  for (int i = 1; i < static_cast<int>(RecordLog::kSlots) + kExtra; ++i)
    if (log.post(RecordSink::Severity::Info, event(std::to_string(i)))) ++taken;
  EXPECT_EQ(taken, static_cast<int>(RecordLog::kSlots));
  EXPECT_EQ(log.dropped(), static_cast<std::uint64_t>(kExtra));
  EXPECT_FALSE(log.drain(20ms)) << "the drain gives up while the sink hangs";

  sink.release();
  EXPECT_TRUE(log.drain(10s));
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), RecordLog::kSlots);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "event=" + std::to_string(i));
  // Once the sink takes records again, so does the log.
  EXPECT_TRUE(log.post(RecordSink::Severity::Info, event("after")));
  EXPECT_TRUE(log.drain(10s));
  EXPECT_EQ(sink.lines().back(), "event=after");
}

// Each sink's copy of a record says how many records that sink lost before it:
// a log that takes nothing counts from its first record, while the file beside
// it loses nothing.
TEST(RecordLogThread, DroppedCountsWhatEachSinkLostFromTheFirst) {
  TestLogSink log, file(RecordSink::Form::JsonLine);
  log.refuse(true);
  {
    RecordLog records({&log, &file}, RecordLog::Options{0ms, nullptr});
    for (int i = 0; i < 3; ++i) {
      Record r(std::to_string(i));
      r.marker(Record::Type::Dropped, "dropped");
      ASSERT_TRUE(records.post(RecordSink::Severity::Info, r));
    }
    ASSERT_TRUE(records.drain(10s));
    EXPECT_EQ(records.lost(0), 3u);
    EXPECT_EQ(records.lost(1), 0u);
    log.refuse(false);
    Record end("end");
    end.marker(Record::Type::Dropped, "dropped");
    ASSERT_TRUE(records.post(RecordSink::Severity::Info, end));
    ASSERT_TRUE(records.drain(10s));
    EXPECT_GE(file.finishes(), 1) << "the drain finishes the sinks (the file's fsync)";
  }
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "event=end dropped=3");
  ASSERT_EQ(file.lines().size(), 4u);
  EXPECT_EQ(file.lines()[0], "{\"event\":\"0\",\"dropped\":0}\n");
  EXPECT_EQ(file.lines()[3], "{\"event\":\"end\",\"dropped\":0}\n");
}

// Records dropped because the queue was full count in every sink's copy.
TEST(RecordLogThread, AFullQueueCountsInEverySink) {
  HangGuard dog("a post to a hanging sink");
  TestLogSink sink;
  sink.stall();
  RecordLog log({&sink}, RecordLog::Options{0ms, nullptr});
  ASSERT_TRUE(log.post(RecordSink::Severity::Info, event("0")));
  sink.awaitWrites(1);
  for (std::size_t i = 1; i < RecordLog::kSlots + 2; ++i) log.post(RecordSink::Severity::Info, event("x"));
  EXPECT_EQ(log.dropped(), 2u);
  sink.release();
  ASSERT_TRUE(log.drain(10s));
  Record r("after");
  r.marker(Record::Type::Dropped, "dropped");
  ASSERT_TRUE(log.post(RecordSink::Severity::Info, r));
  ASSERT_TRUE(log.drain(10s));
  EXPECT_EQ(sink.lines().back(), "event=after dropped=2");
}

// Records posted as fast as the run can while the writer is awake and writing
// (it then reads the queue without having slept on it): each arrives whole and
// in order, or is dropped and counted. A slot published before it is filled
// shows here as a torn record, and under ThreadSanitizer as a race.
TEST(RecordLogThread, RecordsPostedWhileTheWriterWritesArriveWholeAndInOrder) {
  HangGuard dog("posts to a busy writer");
  TestLogSink sink;
  constexpr int kRecords = 20000;
  std::vector<std::string> posted;
  {
    RecordLog log({&sink}, RecordLog::Options{0ms, nullptr});
    for (int i = 0; i < kRecords; ++i) {
      // Lengths that change from record to record, so a torn copy cannot pass for a whole one.
      Record r(std::to_string(i));
      r.text("pad", std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)));
      if (log.post(RecordSink::Severity::Info, r)) posted.push_back(logfmtOf(r));
      if (i % 64 == 63) sched_yield();
    }
    ASSERT_TRUE(log.drain(10s));
    EXPECT_EQ(posted.size() + log.dropped(), static_cast<std::size_t>(kRecords));
  }
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), posted.size());
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], posted[i]) << "record " << i;
}

// The writer raises the tick by itself, once a period; taking it lowers it.
TEST(RecordLogThread, TheWriterTicksByItself) {
  HangGuard dog("the tick");
  TestLogSink sink;
  RecordLog log({&sink}, RecordLog::Options{20ms, nullptr});
  while (!log.takeTick()) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(log.takeTick());
  while (!log.takeTick()) std::this_thread::sleep_for(1ms);
}

TEST(CpuListText, WritesRunsAsTheKernelDoes) {
  struct Case {
    std::vector<int> cpus;
    const char* text;
  };
  const Case cases[] = {
      {{0}, "0"},
      {{0, 1, 2, 3}, "0-3"},
      {{0, 2, 4}, "0,2,4"},
      {{0, 1, 2, 3, 6, 8, 9}, "0-3,6,8-9"},
      {{5, 6}, "5-6"},
      {{127}, "127"},
  };
  for (const Case& k : cases) EXPECT_EQ(cpuListText(k.cpus), k.text);
}

// Pinned as taskset pins it, the process's own CPUs, not another's (the
// first process's, say, which may use them all).
TEST(MachineCurrent, TheCpusAreThoseThisProcessIsPinnedTo) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two CPUs to pin to one of them";
  int last = CPU_SETSIZE - 1;
  while (!CPU_ISSET(last, &all)) --last;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(last, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const Machine machine = Machine::current();
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(machine.allowedCpus, std::to_string(last));
}

TEST(MachineCurrent, NamesThisHostAndTheCpusItMayUse) {
  const Machine machine = Machine::current();
  EXPECT_FALSE(machine.hostName.empty());
  EXPECT_EQ(machine.hostName.find(' '), std::string::npos);
  EXPECT_NE(machine.allowedCpus, "unknown");
}

}  // namespace
}  // namespace kaldo
