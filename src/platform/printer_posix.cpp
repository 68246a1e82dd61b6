#include "platform/printer_posix.h"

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

Printer::~Printer() { stop(); }

bool Printer::start() {
  if (printing()) return true;
  const std::string spooler = findSpooler();
  if (spooler.empty()) return false;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The spooler must not see the run's blocked signals as blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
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
  pipe_ = fds[1];
  child_ = pid;
  pending_.reserve(kBlock * 2);
  return true;
}

void Printer::character(char c) {
  if (!printing()) return;
  pending_.push_back(c);
  if (pending_.size() >= kBlock) flush();
}

void Printer::lineEnd() {
  if (!printing()) return;
  pending_.push_back('\n');
  if (pending_.size() >= kBlock) flush();
}

void Printer::flush() {
  if (!printing() || pending_.empty()) return;
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = write(pipe_, pending_.data() + done, pending_.size() - done);
    if (n > 0) { done += static_cast<std::size_t>(n); continue; }
    if (n < 0 && errno == EINTR) continue;
    // The spooler went away: the copy ends, the run goes on.
    close(pipe_);
    pipe_ = -1;
    break;
  }
  pending_.clear();
}

void Printer::stop() {
  flush();
  if (pipe_ >= 0) {
    close(pipe_);
    pipe_ = -1;
  }
  if (child_ > 0) {
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {}
    child_ = -1;
  }
}

}  // namespace kaldo
