// The two written forms of a record: logfmt's quoting (a value can never
// forge a field), JSON's strings, both within their byte limit, and the
// longest records kaldo makes within 1024 bytes in both forms.
#include "lab/record_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lab/record_log.h"
#include "lab/run_records.h"
#include "support/fake_record_clock.h"
#include "support/record_fields.h"
#include "support/test_log_sink.h"

namespace kaldo {
namespace {

using namespace std::chrono_literals;

TEST(RecordEncoding, LogfmtQuotesWhatWouldBreakAField) {
  struct Case {
    std::string value;
    const char* written;
  };
  const Case cases[] = {
      {"rig7", "rig7"},
      {"0x1.8p+1", "0x1.8p+1"},
      {"-", "-"},
      {"", "\"\""},
      {"rig7 event=end", "\"rig7 event=end\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"two\nlines", "\"two\\nlines\""},
      {"tab\there", "\"tab\\there\""},
      {std::string("nul\0byte", 8), "\"nul\\x00byte\""},
      {"bell\a", "\"bell\\x07\""},
      {"del\x7f", "\"del\\x7f\""},
      {"Gr\xc3\xbc\xc3\x9f" "e", "\"Gr\xc3\xbc\xc3\x9f" "e\""},       // valid UTF-8 passes, quoted
      {"bad\xff", "\"bad\\xff\""},                                       // not UTF-8
      {"over\xc0\xaflong", "\"over\\xc0\\xaflong\""},                   // an overlong form
      {"cut\xe2\x82", "\"cut\\xe2\\x82\""},                             // a sequence cut short
      {"sur\xed\xa0\x80", "\"sur\\xed\\xa0\\x80\""},                    // a surrogate
  };
  for (const Case& c : cases) {
    std::string out;
    appendLogfmtValue(out, c.value);
    EXPECT_EQ(out, c.written) << c.value;
    // And a reader gets the value back, whatever it holds.
    Record r("x");
    r.add(Record::Type::Text, "v", c.value);
    EXPECT_EQ(recordField(logfmtOf(r), "v"), c.value) << logfmtOf(r);
  }
}

TEST(RecordEncoding, AHostNameWithBlanksAndEqualsForgesNoField) {
  Record r("start");
  r.number("seq", 0);
  r.text("host", "rig7 event=end exit=0");
  r.number("exit", 3);
  const std::string line = logfmtOf(r);
  EXPECT_EQ(line, "event=start seq=0 host=\"rig7 event=end exit=0\" exit=3");
  EXPECT_EQ(recordKeys(line), (std::vector<std::string>{"event", "seq", "host", "exit"}));
  EXPECT_EQ(recordField(line, "event"), "start");
  EXPECT_EQ(recordField(line, "exit"), "3");
}

TEST(RecordEncoding, JsonHasTheSameKeysInOrderNumbersAsNumbers) {
  Record r("hourly");
  r.number("seq", 7);
  r.text("host", "rig \"7\"\\\n\x01\xff");
  r.text("cpu", "-");
  r.decimal("rate", 1234.56, 1);
  r.decimal("none", NAN, 1);  // left out
  r.hexFloat("value", 1.5L);
  r.marker(Record::Type::Dropped, "dropped");  // markers are the writer's to fill
  EXPECT_EQ(jsonLineOf(r),
            "{\"event\":\"hourly\",\"seq\":7,\"host\":\"rig \\\"7\\\"\\\\\\n\\u0001\xef\xbf\xbd\",\"cpu\":\"-\","
            "\"rate\":1234.6,\"value\":\"0xcp-3\"}\n");
  EXPECT_EQ(logfmtOf(r), "event=hourly seq=7 host=\"rig \\\"7\\\"\\\\\\n\\x01\\xff\" cpu=- rate=1234.6 value=0xcp-3");
}

TEST(RecordEncoding, AFieldPastTheLimitIsLeftOutWithTheRestAndCounted) {
  Record r("x");
  r.text("a", std::string(40, 'a'));
  r.text("b", std::string(40, 'b'));
  r.text("c", "c");
  EXPECT_EQ(logfmtOf(r, 70), "event=x a=" + std::string(40, 'a') + " cut=2");
  EXPECT_EQ(jsonLineOf(r, 80), "{\"event\":\"x\",\"a\":\"" + std::string(40, 'a') + "\",\"cut\":2}\n");
  EXPECT_EQ(logfmtOf(r).find("cut"), std::string::npos);
  // A record that could not hold a field counts it too.
  Record full("y");
  for (int i = 0; i < 40; ++i) full.text("k" + std::to_string(i), std::string(30, 'v'));
  EXPECT_GT(full.leftOut(), 0);
  const std::string line = logfmtOf(full, 10000);
  EXPECT_EQ(recordField(line, "cut"), std::to_string(full.leftOut()));
}

// The records of one run, in both forms, for the limit's tests.
struct BothForms {
  std::vector<std::string> lines, objects;
};

BothForms longestRecords(const std::string& host, const std::string& text) {
  TestLogSink logfmt, json(RecordSink::Form::JsonLine);
  RecordLog log{{&logfmt, &json}, RecordLog::Options{0ms, nullptr}};
  FakeRecordClock clock;
  clock.setMonotonic(1e9);
  clock.setNow("-2026-12-25T10:02:25+14:00");
  Machine machine;
  machine.hostName = host;
  machine.allowedCpus = "0-8190,8191";
  machine.cpu = 8191;
  machine.instance = "0123456789abcdef";
  machine.buildId = std::string(40, 'f');
  machine.libc = "2.36.9999";
  RunRecords::Settings settings;
  settings.repeatEvery = 4294967295u;
  settings.checks = "repeat,cross,reference,digest,block,health";
  settings.logFile = "/var/lib/kaldo/results/" + std::string(100, 'r') + ".jsonl";
  settings.pid = 4194304;
  MachineDescription& d = settings.description;
  d.cpuModel = text.substr(0, 48);  // the processor's brand string holds 48 bytes
  d.microcode = "0xffffffff";
  d.kernel = text + text.substr(0, kKernelTextBytes - text.size());
  d.sysVendor = d.product = d.serial = d.boardVendor = d.board = d.boardSerial = d.firmware = d.firmwareDate = text;
  d.cpuKinds = "core:0-4095;atom:4096-8191";
  d.memoryBytes = ~0ull;
  RunRecords records{log, clock, machine, settings};
  RunCounters c;
  c.startText = DateTimeText("12-24-2026   10:02:25");
  c.endText = DateTimeText("12-25-2026   10:02:25");
  c.passCount = 9.99e15;
  c.calcIndex = 8;
  c.blockIndex = 32766;
  RunRecords::Tally tally{~0ull >> 1, ~0ull >> 1, ~0ull >> 1, ~0ull >> 1};
  records.runSetUp(c, tally);
  records.runSetUp(c, tally);  // a restart
  clock.advance(1e9);
  records.passEnded(c, tally);  // an hourly record
  CheckFinding f;
  f.kind = CheckFinding::Kind::Reference;
  f.cpu = f.checkCpu = f.suspect = f.thirdCpu = 8191;
  f.pass = 9.99e15;
  f.calculation = 8;
  f.value = f.check = f.third = f.reference = -0x1.fffffffffffffffep+16383L;
  f.hasCheck = f.hasThird = f.hasReference = true;
  f.bound = -1.23456789e-300;
  f.operands.fill(-0x1.fffffffffffffffep+16383L);
  records.checkFinding(c, f, tally);
  f.checkFault = true;
  records.checkFinding(c, f, tally);
  records.blockError(c, {-0x1.fffffffffffffp+1023, -0x1.fffffffffffffp+1023, -0x1.fffffffffffffp+1023,
                         -0x1.fffffffffffffp+1023},
                     tally);
  records.ended(RunRecords::Ending::Signal, 64, &c, tally, 255);
  EXPECT_TRUE(log.drain(10s));
  return {logfmt.lines(), json.lines()};
}

// The longest records kaldo makes, with the longest host name there can be
// (64 bytes, blanks and equals signs in it) and the widest values (the
// machine's texts at the 48 bytes kaldo keeps of each, quoted): each fits in
// 1024 bytes whole, in both forms.
TEST(RecordEncoding, TheLongestRecordsFitWhole) {
  std::string host = "rig7 event=end exit=0 ";
  host += std::string(64 - host.size(), 'h');
  std::string text = "Vendor Inc. = \"Board\" ";
  text += std::string(kMachineTextBytes - text.size(), 't');
  const BothForms records = longestRecords(host, text);
  const auto& lines = records.lines;
  const auto& objects = records.objects;
  ASSERT_EQ(lines.size(), 8u);
  ASSERT_EQ(objects.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(recordField(lines[i], "cut"), "<none>");
    EXPECT_EQ(recordField(lines[i], "host"), host);
    EXPECT_LE(lines[i].size(), kLogfmtLimit);
    EXPECT_LE(objects[i].size(), kJsonLimit);
    EXPECT_EQ(objects[i].find("\"cut\""), std::string::npos);
    std::printf("%zu logfmt, %zu JSON bytes: %s\n", lines[i].size(), objects[i].size(),
                recordField(lines[i], "event").c_str());
  }
}

// A host name no one would give (64 control bytes, each written four or six
// bytes long) still gives records within the limit that keep their first
// fields, the identity among them, and say how many were cut.
TEST(RecordEncoding, AnAbsurdHostNameCutsTheTailNeverTheIdentity) {
  const std::string host(64, '\x01');
  const BothForms records = longestRecords(host, std::string(kMachineTextBytes, 't'));
  ASSERT_EQ(records.lines.size(), 8u);
  bool anyCut = false;
  for (std::size_t i = 0; i < records.lines.size(); ++i) {
    const std::string& line = records.lines[i];
    EXPECT_LE(line.size(), kLogfmtLimit);
    EXPECT_LE(records.objects[i].size(), kJsonLimit);
    const auto keys = recordKeys(line);
    ASSERT_GE(keys.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
              (std::vector<std::string>{"event", "seq", "host", "instance", "cpu"}));
    EXPECT_EQ(recordField(line, "host"), host);
    anyCut = anyCut || recordField(line, "cut") != "<none>" || records.objects[i].find("\"cut\":") != std::string::npos;
  }
  EXPECT_TRUE(anyCut) << "the case is meant to pass the limit";
}

}  // namespace
}  // namespace kaldo
