// Watchdog::start: the watcher's program written from kaldo's own bytes into
// a sealed memory file and executed from there (see watchdog_posix.h).
#include "platform/watchdog_posix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/watchdog_image.h"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U  // Linux 6.3: the file may be executed, whatever vm.memfd_noexec says by default
#endif

namespace kaldo {

namespace {

// The name the watcher's exe and comm show: no "kaldo" in it.
constexpr const char* kImageName = "tty-watchdog";

std::string failed(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

bool writeFully(int fd, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The watcher's program in a memory file that nothing can change any more; -1 with `problem` set.
int loadImage(std::string& problem) {
  int fd = memfd_create(kImageName, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = memfd_create(kImageName, MFD_CLOEXEC | MFD_ALLOW_SEALING);  // before 6.3
  if (fd < 0) {
    problem = failed("memfd_create", errno);
    return -1;
  }
  constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  if (!writeFully(fd, kaldo_watchdog_image, watchdogImageSize())) {
    problem = failed("writing the watchdog's memory file", errno);
  } else if (fcntl(fd, F_ADD_SEALS, kSeals) != 0) {
    problem = failed("sealing the watchdog's memory file", errno);
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

// fd moved to a number above Watchdog::kPipeFd, close-on-exec, so that the
// child's dup2 onto kPipeFd clobbers nothing it still needs.
int above(int fd) {
  if (fd > Watchdog::kPipeFd) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, Watchdog::kPipeFd + 1);
  close(fd);
  return moved;
}

// Tests only (runInProcessForTests): the watcher is this process forked.
bool g_inProcess = false;

// In the forked watcher of a test: what the exec would have closed.
void closeAbovePipe() {
  const int limit = static_cast<int>(sysconf(_SC_OPEN_MAX));
  for (int fd = Watchdog::kPipeFd + 1; fd < limit && fd < 65536; ++fd) close(fd);
}

}  // namespace

void Watchdog::runInProcessForTests() { g_inProcess = true; }

int Watchdog::start(const termios& saved, std::string& problem) {
  char input[256] = {0};
  char output[256] = {0};
  if (ttyname_r(STDIN_FILENO, input, sizeof input) != 0) input[0] = '\0';
  if (ttyname_r(STDOUT_FILENO, output, sizeof output) != 0) output[0] = '\0';
  const int image = loadImage(problem);
  if (image < 0) return -1;
  int report[2] = {-1, -1};
  int status[2] = {-1, -1};  // closed by the exec; carries errno when the exec fails
  if (pipe2(report, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) {
    problem = failed("pipe", errno);
    for (int fd : {image, report[0], report[1]})
      if (fd >= 0) close(fd);
    return -1;
  }
  report[0] = above(report[0]);
  status[1] = above(status[1]);
  char arg0[] = "tty-watchdog";
  char* argv[] = {arg0, input, output, nullptr};
  char* envp[] = {nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until the exec. A session of its own before
    // its first instruction: a kill of kaldo's process group, or the hangup of
    // kaldo's death, at any moment after this never reaches it.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(report[0], kPipeFd) == kPipeFd) {
      if (g_inProcess) {
        closeAbovePipe();
        watch(kPipeFd, input, output);
      }
      fexecve(image, argv, envp);
    }
    const int error = errno;
    [[maybe_unused]] const ssize_t n = write(status[1], &error, sizeof error);
    _exit(127);
  }
  const int forkError = errno;
  for (int fd : {image, report[0], status[1]}) close(fd);
  int error = 0;
  ssize_t got = -1;
  if (pid > 0)
    while ((got = read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {}
  close(status[0]);
  if (pid < 0 || got != 0) {
    problem = pid < 0 ? failed("fork", forkError) : failed("executing the watchdog", got > 0 ? error : errno);
    if (pid > 0)
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    close(report[1]);
    return -1;
  }
  // The pipe is empty and far larger than this: the write cannot block.
  if (write(report[1], &saved, sizeof saved) != static_cast<ssize_t>(sizeof saved)) {
    problem = failed("telling the watchdog the modes", errno);
    close(report[1]);
    return -1;
  }
  return report[1];
}

}  // namespace kaldo
