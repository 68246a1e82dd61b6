// What the end-to-end tests of kaldo --verify share: kaldo run in a mount
// namespace of its own whose /dev is a tmpfs of links to the real devices,
// every one but the machine's own log socket (which a booted machine has and a
// container may not), plus a /dev/log that leads to a datagram socket the test
// binds: the shipped binary talks to /dev/log as it always does, and the
// machine's own /dev and system log are not touched. The fixture skips, with
// the reason the namespace's set-up gave, where it cannot be made (not root,
// no mount namespaces, a /dev that is no mount point).
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/kaldo_screen.h"
#include "e2e/pty_harness.h"
#include "support/record_fields.h"

namespace kaldo {

inline constexpr const char* kBinary = KALDO_BINARY;
inline constexpr const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// In a new mount namespace (unshare --mount --propagation unchanged): mounts a
// /dev of links to the real one but its log, adds /dev/log -> $1/log, runs the
// rest. Only /dev is made private, before anything is mounted on it, not "/"
// (unshare --propagation private), which fails where "/" is no mount point of
// its own (a plain chroot). The real /dev, covered by the tmpfs, is reached
// from the directory the shell stands in and bound below the tmpfs (an
// unbindable one, so that the recursive bind does not take the tmpfs along),
// so every mount made is on /dev and none shows in the caller's namespace even
// where its mounts are shared (a booted machine's).
inline constexpr const char* kPrivateDev =
    "set -e; d=$1; shift; cd /dev; mount --make-rprivate /dev;"
    " mount -t tmpfs -o mode=755 kaldo-test-dev /dev; mount --make-unbindable /dev;"
    " mkdir /dev/.host; mount --no-canonicalize --rbind . /dev/.host; cd /;"
    " for e in /dev/.host/*; do [ \"${e##*/}\" = log ] || ln -s \"$e\" /dev/; done;"
    " ln -s \"$d/log\" /dev/log; exec \"$@\"";

// The harness runs a program by its path: look it up as a shell would.
inline std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return name;
}

// The namespace and its /dev, made as for kaldo and left at once: "" when
// they can be made, else what failed, in its own words.
inline std::string privateDevProblem() {
  const auto r = runWithPipes({onPath("unshare"), "--mount", "--propagation", "unchanged", "--", "sh", "-c",
                               kPrivateDev, "sh", "/nonexistent", "true"});
  if (r.status && r.status->exited && r.status->code == 0) return "";
  std::string why = r.err.empty() ? std::string("no status") : r.err;
  while (!why.empty() && why.back() == '\n') why.pop_back();
  return why;
}

// Once the namespace can be made: its /dev holds the real devices (through
// the links), not only the log.
inline bool privateDevHasDevices() {
  const auto r = runWithPipes({onPath("unshare"), "--mount", "--propagation", "unchanged", "--", "sh", "-c",
                               kPrivateDev, "sh", "/nonexistent", "sh", "-c",
                               "test -c /dev/null && test -c /dev/urandom && test -c /dev/tty"});
  return r.status && r.status->exited && r.status->code == 0;
}

// A system log of our own: the datagram socket behind the test's /dev/log,
// read from the moment it exists by a thread of its own, as a system log is:
// a socket that nobody reads takes only a few datagrams (net.unix.max_dgram_qlen)
// and then loses kaldo's records while the test does something else.
class TestSyslog {
 public:
  TestSyslog() {
    char pattern[] = "/tmp/kaldo_verify_XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/log", dir_.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    reader_ = std::thread([this] { readLoop(); });
  }
  ~TestSyslog() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    // Only what the test made: the namespace's mounts died with its last process.
    for (const char* name : {"/log", "/clock", "/records.jsonl"}) unlink((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }
  TestSyslog(const TestSyslog&) = delete;
  TestSyslog& operator=(const TestSyslog&) = delete;

  bool ready() const { return fd_ >= 0; }
  const std::string& dir() const { return dir_; }

  // kaldo with `arguments`, inside its namespace, with `environment` added
  // for kaldo alone (a preload such as libfaketime starts in kaldo, after the
  // new /dev is in place), and `launcher` before kaldo (taskset -c LIST, say).
  PtyOptions options(std::vector<std::string> arguments, std::vector<std::string> environment = {},
                     std::vector<std::string> launcher = {}) const {
    PtyOptions o;
    o.argv = {onPath("unshare"), "--mount", "--propagation", "unchanged", "--", "sh", "-c", kPrivateDev, "sh", dir_};
    if (!environment.empty()) {
      o.argv.push_back(onPath("env"));
      o.argv.insert(o.argv.end(), environment.begin(), environment.end());
    }
    if (!launcher.empty()) {
      launcher[0] = onPath(launcher[0]);
      o.argv.insert(o.argv.end(), launcher.begin(), launcher.end());
    }
    o.argv.push_back(kBinary);
    o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
    o.env = {{"TZ", "UTC0"}};
    return o;
  }

  // Every record kaldo sent, its message part only (after "kaldo[pid]: "),
  // once the end record came or the wait ran out.
  std::vector<std::string> recordsUntilEnd(std::chrono::milliseconds wait = kE2eWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, wait, [&] { return ended_; });
    return records_;
  }
  std::vector<std::string> raw() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_;
  }

  // Stops reading and fills the socket's queue with datagrams nobody reads, so
  // the next sender hangs.
  void clog() {
    paused_ = true;
    while (!parked_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/log", dir_.c_str());
    const std::string filler(1024, 'f');
    while (sendto(sender, filler.data(), filler.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) > 0) {
    }
    close(sender);
  }

 private:
  void readLoop() {
    while (!stop_) {
      if (paused_) {
        parked_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[2048];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) continue;
      const std::string datagram(buffer, static_cast<std::size_t>(n));
      std::lock_guard<std::mutex> lock(mutex_);
      raw_.push_back(datagram);
      const std::size_t at = datagram.find("]: ");
      if (at == std::string::npos) continue;
      records_.push_back(datagram.substr(at + 3));
      if (recordField(records_.back(), "event") == "end") ended_ = true;
      arrived_.notify_all();
    }
  }

  std::string dir_;
  int fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> records_;  // under mutex_
  std::vector<std::string> raw_;      // under mutex_
  bool ended_ = false;                // under mutex_: an end record came
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> parked_{false};
  std::thread reader_;
};

inline bool running(const PtySession& s) { return startText(s).size() == 21 && passCount(s) >= 1; }

// "MM-DD-YYYY   hh:mm:ss" as the records write it (the tests run in UTC).
inline std::string isoOf(const std::string& text) {
  return text.substr(6, 4) + "-" + text.substr(0, 2) + "-" + text.substr(3, 2) + "T" + text.substr(13, 8) + "+00:00";
}

class VerifyE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = privateDevProblem(); !why.empty())
      GTEST_SKIP() << "no mount namespace with a /dev of its own here (needs root): " << why;
    ASSERT_TRUE(privateDevHasDevices()) << "the namespace's /dev lacks /dev/null, /dev/urandom or /dev/tty";
    ASSERT_TRUE(log.ready());
  }
  // F10, then 1: the operator's exit.
  static void exitThroughMenu(PtySession& s) {
    s.send(kF10);
    ASSERT_TRUE(s.waitFor([&] { return s.rowText(22) == kMenuRows[2]; })) << s.dump();
    s.send("1");
  }
  // Waits for kaldo's end, which must be an exit with `code`.
  static void expectExitCode(PtySession& s, int code, const char* note = "") {
    const auto status = s.waitExit();
    ASSERT_TRUE(status.has_value()) << note << "\n" << s.dump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, code);
  }
  TestSyslog log;
};

}  // namespace kaldo
