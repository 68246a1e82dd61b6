#include "platform/printer_posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kaldo {

namespace {

// The spooler's full path from PATH, so nothing but the named program can run.
std::string findSpooler() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= dirs.size()) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    std::string dir = dirs.substr(from, to - from);
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/lp";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    from = to + 1;
  }
  return {};
}

}  // namespace

Printer::~Printer() { finish(0); }

bool Printer::start() {
  if (copying_) return true;
  closeJob();
  const std::string spooler = findSpooler();
  if (spooler.empty()) return false;
  signal(SIGPIPE, SIG_IGN);  // a spooler that goes away ends the copy, not the process

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The spooler must not see the run's blocked signals as blocked, nor the
  // SIGPIPE that kaldo ignores as ignored (an ignored signal stays so across exec).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);  // keeps terminal signals away from the job

  char arg0[] = "lp";
  char arg1[] = "-s";  // silent: no job id on its output
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, spooler.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    return false;
  }
  // Our end alone is non-blocking; the spooler's end is a description of its own.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  spoolers_.push_back(pid);
  job_ = OutputQueue(fds[1], kBacklog);
  gathered_.clear();
  gathered_.reserve(kBlock);
  jobBytes_ = 0;
  copying_ = true;
  return true;
}

void Printer::character(char c) {
  if (!copying_) return;
  gathered_.push_back(c);
  if (gathered_.size() >= kBlock) handOverBlock();
}

void Printer::lineEnd() {
  if (!copying_) return;
  gathered_.push_back('\n');
  if (gathered_.size() >= kBlock) handOverBlock();
}

void Printer::handOverBlock() {
  if (!copying_ || gathered_.empty()) return;
  bool full = false;
  if (jobBytes_ + gathered_.size() >= kJobLimit) {
    gathered_.resize(kJobLimit - jobBytes_);
    full = true;
  }
  // A spooler that is behind by the whole backlog, or gone, ends the copy here:
  // what it has is a prefix of the output.
  if (!job_.offer(gathered_) || !job_.open()) full = true;
  else jobBytes_ += gathered_.size();
  gathered_.clear();
  if (full) copying_ = false;
}

void Printer::handOver() {
  handOverBlock();
  if (job_.fd() >= 0) {
    job_.pump();
    if (!job_.open()) copying_ = false;  // the spooler went away
    if (!copying_ && job_.empty()) closeJob();  // all taken: the job is the spooler's
  }
  reap();
}

void Printer::stop() {
  handOverBlock();
  copying_ = false;
  handOver();
}

void Printer::finish(int timeoutMs) {
  stop();
  if (job_.fd() >= 0) job_.drain(timeoutMs);
  closeJob();
  reap();
}

void Printer::closeJob() {
  copying_ = false;
  if (job_.fd() >= 0) close(job_.fd());
  job_ = OutputQueue(-1, kBacklog);
}

void Printer::reap() {
  std::erase_if(spoolers_, [](pid_t pid) {
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    return got != 0;  // ended and reaped, or not ours any more
  });
}

}  // namespace kaldo
