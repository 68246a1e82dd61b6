// The printer copy against spoolers that misbehave: the hand-over never
// blocks, the job is always a prefix of the output, a job stops at its size
// limit, and every spooler is reaped.
#include "platform/printer_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/fake_spoolers.h"

namespace kaldo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A PATH that holds the fake spooler alone, for the test's lifetime.
class SpoolerScene {
 public:
  explicit SpoolerScene(FakeSpooler kind) {
    char name[] = "/tmp/kaldo_printer_XXXXXX";
    dir_ = mkdtemp(name) ? name : "";
    const std::string script = fakeSpoolerScript(kind);
    if (!script.empty()) {
      std::ofstream(dir_ + "/lp") << script;
      chmod((dir_ + "/lp").c_str(), 0755);
    }
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", dir_.c_str(), 1);
    setenv("KALDO_FAKE_LP_DIR", dir_.c_str(), 1);
  }
  ~SpoolerScene() {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("KALDO_FAKE_LP_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string file(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string job() const {
    std::ifstream in(dir_ + "/job", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The spooler's pid once it has written it, 0 before.
  pid_t spooler() const {
    std::ifstream in(dir_ + "/pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  // True once the spooler has ended and been reaped (it is our child, so a
  // zombie counts as still there).
  bool spoolerGone() const {
    const pid_t pid = spooler();
    return pid > 0 && kill(pid, 0) != 0;
  }
  // Hand-overs go on meanwhile, as paints do: they reap the spooler once it ends.
  bool waitSpoolerGone(Printer& printer, std::chrono::seconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (!spoolerGone()) {
      if (Clock::now() > deadline) return false;
      printer.handOver();
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Waits for the spooler to end without reaping it (it stays a zombie).
  bool waitSpoolerEnded(std::chrono::seconds limit) const {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const pid_t pid = spooler();
      siginfo_t info{};
      if (pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid)
        return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  bool waitSpoolerStarted() const {
    const auto deadline = Clock::now() + 20s;
    while (spooler() == 0) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  std::string dir_;
  std::string oldPath_;
};

// The output the tests copy: lines that number themselves, so any hole shows.
std::string outputLine(std::size_t i) { return "line " + std::to_string(i) + " of the copy"; }

std::string output(std::size_t bytes) {
  std::string all;
  for (std::size_t i = 0; all.size() < bytes; ++i) all += outputLine(i) + '\n';
  all.resize(bytes);
  return all;
}

// Writes `text` into the copy as the console would, handing over as a paint
// does every 16 KiB; gives how long the calls took.
double copyInto(Printer& printer, const std::string& text) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') printer.lineEnd();
    else printer.character(text[i]);
    if (i % (16 * 1024) == 0) printer.handOver();
  }
  printer.handOver();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(PrinterPosix, AJobStopsAtItsSizeLimitAndHoldsExactlyThePrefix) {
  SpoolerScene scene(FakeSpooler::KeepsUp);
  Printer printer;
  ASSERT_TRUE(printer.start());
  ASSERT_TRUE(scene.waitSpoolerStarted());
  const std::string text = output(Printer::kJobLimit + (1u << 20));
  // Handed over in small steps, the spooler keeps up.
  for (std::size_t from = 0; from < text.size() && printer.copying(); from += 32 * 1024) {
    copyInto(printer, text.substr(from, 32 * 1024));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(printer.copying()) << "the copy went past the job's limit";
  printer.finish(5000);
  ASSERT_TRUE(scene.waitSpoolerGone(printer, 30s));
  const std::string job = scene.job();
  EXPECT_EQ(job.size(), Printer::kJobLimit);
  EXPECT_TRUE(job == text.substr(0, job.size())) << "the job is not a prefix of the output";
}

TEST(PrinterPosix, ASlowSpoolerEndsTheCopyWithAPrefixAndNeverHoldsTheWriter) {
  SpoolerScene scene(FakeSpooler::Slow);
  Printer printer;
  ASSERT_TRUE(printer.start());
  const std::string text = output(3u << 20);
  const double seconds = copyInto(printer, text);
  EXPECT_FALSE(printer.copying()) << "a spooler that is behind by the whole backlog still gets the copy";
  // At 10 KB/s the spooler would take minutes; the hand-over took no part of that.
  EXPECT_LT(seconds, 60.0);
  const auto start = Clock::now();
  printer.finish(300);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 30.0);
  // Let it finish on its own; what it got is a prefix, without holes.
  ASSERT_TRUE(scene.waitSpoolerStarted());
  const std::string job = scene.job();
  EXPECT_TRUE(job == text.substr(0, job.size())) << "the job so far is not a prefix of the output";
}

TEST(PrinterPosix, ASpoolerThatNeverReadsIsLeftToEndOnItsOwnOnceTheJobIsClosed) {
  SpoolerScene scene(FakeSpooler::NeverReads);
  Printer printer;
  ASSERT_TRUE(printer.start());
  ASSERT_TRUE(scene.waitSpoolerStarted());
  copyInto(printer, output(2u << 20));
  EXPECT_FALSE(printer.copying());
  printer.finish(200);
  // Nothing of ours holds its input open: it sees the end and goes; reaped by a later hand-over.
  EXPECT_TRUE(scene.waitSpoolerGone(printer, 30s)) << "the spooler is still there, or was never reaped";
  EXPECT_EQ(scene.job(), "");
}

TEST(PrinterPosix, SpoolersThatEndAtOnceEndTheCopyAndAreReaped) {
  SpoolerScene scene(FakeSpooler::ExitsAtOnce);
  Printer printer;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(printer.start());
    ASSERT_TRUE(scene.waitSpoolerStarted());
    const auto deadline = Clock::now() + 20s;
    while (printer.copying() && Clock::now() < deadline) {
      copyInto(printer, output(64 * 1024));
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(printer.copying()) << "the copy goes on to a spooler that is gone";
    EXPECT_TRUE(scene.waitSpoolerGone(printer, 30s)) << "a zombie is left";
    std::remove((std::string(std::getenv("KALDO_FAKE_LP_DIR")) + "/pid").c_str());
  }
}

// The spooler ends before it reads anything while its pipe still has room:
// the first block after that notices (nothing of kaldo's holds the pipe's
// reading end open), the copy switches off, and the spooler is reaped.
TEST(PrinterPosix, ASpoolerThatEndsEarlyIsNoticedAtTheNextBlockAndReaped) {
  SpoolerScene scene(FakeSpooler::ExitsAtOnce);
  Printer printer;
  ASSERT_TRUE(printer.start());
  ASSERT_TRUE(scene.waitSpoolerStarted());
  ASSERT_TRUE(scene.waitSpoolerEnded(20s));
  // One block, far less than the pipe and the backlog hold.
  for (int i = 0; i < 64 * 1024; ++i) printer.character('x');
  printer.handOver();
  EXPECT_FALSE(printer.copying()) << "the copy goes on into a pipe that nobody reads";
  EXPECT_TRUE(scene.spoolerGone()) << "the spooler that ended was not reaped";
}

// Switched off with most of the job still waiting for a spooler that is not
// reading yet: the paints that follow hand it the rest, and then the end of
// its input, so the job arrives whole up to the switch and is the spooler's.
TEST(PrinterPosix, AJobCutAtTheSwitchArrivesWholeUpToTheCut) {
  SpoolerScene scene(FakeSpooler::LateReader);
  Printer printer;
  ASSERT_TRUE(printer.start());
  const std::string text = output(600 * 1024);
  copyInto(printer, text);
  ASSERT_TRUE(printer.copying()) << "a spooler 600 KiB behind is within the backlog";
  printer.stop();
  EXPECT_FALSE(printer.copying());
  // No finish: the printer stays, as in a run that goes on after the switch.
  EXPECT_TRUE(scene.waitSpoolerGone(printer, 30s)) << "the spooler never saw the end of its job";
  EXPECT_EQ(scene.job().size(), text.size());
  EXPECT_TRUE(scene.job() == text) << "the job is not the output up to the switch";
}

// The spooler starts as a program of its own: none of the run's blocked
// signals blocked, SIGPIPE not ignored, and a process group of its own, so the
// terminal's signals never reach the job.
TEST(PrinterPosix, TheSpoolerGetsNoBlockedOrIgnoredSignalsAndAProcessGroupOfItsOwn) {
  SpoolerScene scene(FakeSpooler::Inspector);
  // As the run's threads have them: the served signals blocked, SIGPIPE ignored.
  sigset_t served, old;
  sigemptyset(&served);
  for (int signo : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGCONT})
    sigaddset(&served, signo);
  pthread_sigmask(SIG_BLOCK, &served, &old);
  struct sigaction ignore {}, oldPipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &oldPipe);
  Printer printer;
  const bool started = printer.start();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  ASSERT_TRUE(started);
  const auto deadline = Clock::now() + 20s;
  while (scene.file("status").empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  const std::string status = scene.file("status");
  ASSERT_FALSE(status.empty()) << "the spooler never wrote its status";
  EXPECT_NE(status.find("SigBlk: 0000000000000000\n"), std::string::npos) << status;
  std::istringstream lines(status);
  std::string key;
  unsigned long long ignored = ~0ull;
  long pid = -1, pgid = -2;
  while (lines >> key) {
    if (key == "SigIgn:") lines >> std::hex >> ignored >> std::dec;
    else if (key == "Pid:") lines >> pid;
    else if (key == "Pgid:") lines >> pgid;
    else lines.ignore(256, '\n');
  }
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE ignored in the spooler\n" << status;
  EXPECT_EQ(pgid, pid) << "the spooler shares a process group\n" << status;
  EXPECT_NE(pgid, static_cast<long>(getpgrp()));
  printer.finish(5000);
}

// A character is gathered in memory; the spooler is written once a block.
TEST(PrinterPosix, TheCopyWritesOncePerBlockNotPerCharacter) {
  std::ifstream probe("/proc/thread-self/io");
  if (!probe) GTEST_SKIP() << "no per-thread I/O accounting in /proc";
  SpoolerScene scene(FakeSpooler::KeepsUp);
  Printer printer;
  ASSERT_TRUE(printer.start());
  ASSERT_TRUE(scene.waitSpoolerStarted());
  auto writeCalls = [] {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long value = -1;
    while (io >> key >> value)
      if (key == "syscw:") return value;
    return -1L;
  };
  constexpr std::size_t kBytes = 1u << 20;
  const std::string text = output(kBytes);
  const long before = writeCalls();
  for (char c : text) {
    if (c == '\n') printer.lineEnd();
    else printer.character(c);
  }
  const long after = writeCalls();
  ASSERT_TRUE(printer.copying());
  // Sixteen blocks of 64 KiB: one write each, two where the pipe took a part.
  EXPECT_LE(after - before, 40) << "write calls for " << kBytes << " characters";
  printer.finish(5000);
  ASSERT_TRUE(scene.waitSpoolerGone(printer, 30s));
  EXPECT_TRUE(scene.job() == text.substr(0, scene.job().size()));
}

TEST(PrinterPosix, WithoutASpoolerTheSwitchDoesNothing) {
  SpoolerScene scene(FakeSpooler::Missing);
  Printer printer;
  EXPECT_FALSE(printer.start());
  EXPECT_FALSE(printer.copying());
  printer.character('x');
  printer.handOver();
}

}  // namespace
}  // namespace kaldo
