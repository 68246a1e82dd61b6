#include "platform/key_reader_posix.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace kaldo {

namespace {

std::int64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

sigset_t servedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGCONT})
    sigaddset(&set, signo);
  return set;
}

}  // namespace

KeyReader::KeyReader(KeyboardSide& keyboard, PollSignals& signals, PosixTerminal& terminal)
    : keyboard_(keyboard), signals_(signals), terminal_(terminal) {
  const sigset_t set = servedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a spooler that goes away must not end the run
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  thread_ = std::thread([this] { loop(); });
}

KeyReader::~KeyReader() {
  if (stopPipe_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] auto n = write(stopPipe_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {signalFd_, stopPipe_[0], stopPipe_[1]})
    if (fd >= 0) close(fd);
}

void KeyReader::loop() {
  std::vector<KeyEvent> events;
  events.reserve(64);
  char buffer[512];
  std::int64_t lastFrame = monotonicMs();
  std::int64_t endAskedAt = -1;
  bool inputOpen = true;

  for (;;) {
    pollfd fds[3] = {{inputOpen ? STDIN_FILENO : -1, POLLIN, 0},
                     {signalFd_, POLLIN, 0},
                     {stopPipe_[0], POLLIN, 0}};
    const int timeout = decoder_.pending() ? KeyDecoder::kEscTimeoutMs / 2 + 1 : kFrameMs;
    const int ready = poll(fds, 3, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (fds[2].revents) return;
    const std::int64_t now = monotonicMs();

    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        events.clear();
        decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), now, events);
        for (const auto& event : events) keyboard_.handle(event);
        if (decoder_.takeKittyAnswer()) {
          // From here on the terminal reports every key, its releases included.
          decoder_.setKittyFlags(11);
          terminal_.useKittyProtocol();
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        inputOpen = false;  // the terminal hung up
        terminal_.noteHangup();
      }
    } else if (decoder_.pending()) {
      events.clear();
      decoder_.flush(now, events);
      for (const auto& event : events) keyboard_.handle(event);
    }

    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signo = static_cast<int>(info.ssi_signo);
        if (signo == SIGWINCH || signo == SIGCONT) signals_.raise(PollSignals::kRepaint);
        else terminal_.noteHostSignal(signo);
      }
    }

    if (now - lastFrame >= kFrameMs) {
      lastFrame = now;
      signals_.raise(PollSignals::kFrameDue);
    }
    // A termination the run does not act on in time is carried out from here.
    if (terminal_.endRequested()) {
      if (endAskedAt < 0) endAskedAt = now;
      else if (now - endAskedAt > kEndGraceMs) terminal_.forceEnd();
    } else {
      endAskedAt = -1;
    }
  }
}

}  // namespace kaldo
