#include "platform/key_reader_posix.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "platform/console_keyboard_linux.h"
#include "platform/console_switch.h"
#include "platform/reader_thread_posix.h"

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

int frameMsOf(int framesPerSecond) {
  return framesPerSecond > 0 ? std::max(KeyReader::kFrameMs, 1000 / framesPerSecond) : KeyReader::kFrameMs;
}

}  // namespace

KeyReader::KeyReader(KeyboardSide& keyboard, PollSignals& signals, PosixTerminal& terminal, FrameRates rates)
    : keyboard_(keyboard),
      signals_(signals),
      terminal_(terminal),
      scancodes_(terminal.consoleKeymap()),
      rateSet_(rates.framesPerSecond > 0 || rates.focusedFramesPerSecond > 0),
      unfocusedFrameMs_(frameMsOf(rates.framesPerSecond)),
      focusedFrameMs_(rates.focusedFramesPerSecond > 0 ? frameMsOf(rates.focusedFramesPerSecond) : 0),
      frameMs_(unfocusedFrameMs_) {
  const sigset_t set = servedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a spooler that goes away must not end the run
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  thread_ = startReaderThread([](void* self) { static_cast<KeyReader*>(self)->loop(); }, this);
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

void KeyReader::decode(std::string_view bytes, std::int64_t now, std::vector<KeyEvent>& events) {
  const bool raw = terminal_.consoleKeyboardRaw();
  if (raw && !raw_) {
    scancodes_.reset();
    scancodes_.setLocks(static_cast<std::uint8_t>(std::max(0, ConsoleKeyboard::locks(STDIN_FILENO))));
  }
  raw_ = raw;
  events.clear();
  if (raw_) {
    scancodes_.feed(bytes, events);
    if (scancodes_.takeLocksChanged()) ConsoleKeyboard::showLocks(STDIN_FILENO, scancodes_.locks());
    switchConsoles(events);
    return;
  }
  decoder_.feed(bytes, now, events);
  if (!terminal_.onConsole()) return;
  // The translated console sends the same bytes for Pause and Ctrl+Pause, and for
  // Print Screen and Ctrl+Print Screen; its shift state, read right after, tells them apart.
  for (KeyEvent& e : events) {
    if (e.key == Key::Pause) {
      e.mods |= ConsoleKeyboard::modsOf(ConsoleKeyboard::shiftState(STDIN_FILENO)) & kCtrl;
    } else if (e.key == Key::Char && e.ch == 0x1C) {
      // 0x1C is also Ctrl+\; on the console it is read as Print Screen.
      e.key = Key::PrintScreen;
      e.ch = 0;
      e.mods = ConsoleKeyboard::modsOf(ConsoleKeyboard::shiftState(STDIN_FILENO));
    }
  }
}

void KeyReader::switchConsoles(std::vector<KeyEvent>& events) {
  bool switched = false;
  std::erase_if(events, [&](const KeyEvent& e) {
    const int target = consoleSwitchTarget(e);
    if (target == 0) return false;
    switched |= ConsoleKeyboard::activate(STDIN_FILENO, target);
    return true;  // the console's key, never the program's, as in translated mode
  });
  // The keys let go on the other console never reach this one: forget Ctrl and
  // Alt here, or every key after the way back would read as held with them.
  if (switched) scancodes_.reset();
}

void KeyReader::readWhatWaits(std::vector<KeyEvent>& events) {
  char buffer[512];
  for (;;) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) return;
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return;
    decode(std::string_view(buffer, static_cast<std::size_t>(n)), monotonicMs(), events);
    for (const auto& event : events) keyboard_.handle(event);
  }
}

std::int64_t KeyReader::frameAfter(std::int64_t now) const {
  // On the whole multiples of the frame's length: every instance of one machine
  // (one monotonic clock) paints at the same moments, and a terminal
  // multiplexer that holds them all wakes once for all their frames.
  return (now / frameMs_ + 1) * frameMs_;
}

int KeyReader::frameWaitMs(std::int64_t nextFrame, std::int64_t now) const {
  return static_cast<int>(std::clamp<std::int64_t>(nextFrame - now, 0, frameMs_));
}

void KeyReader::loop() {
  std::vector<KeyEvent> events;
  events.reserve(64);
  char buffer[512];
  std::int64_t lastFrame = monotonicMs();
  // A set rate still paints the first frame after kFrameMs, as the program's
  // own cadence does: the screen is up at once, whatever the rate.
  std::int64_t nextFrame = lastFrame + kFrameMs;
  std::int64_t endAskedAt = -1;
  std::int64_t resizedAt = -1;
  bool inputOpen = true;
  bool frameAsked = false;  // a frame fell due: its bytes are written at the next, early, wake
  bool outputLeft = false;  // the terminal did not take the whole frame yet

  if (terminal_.onConsole()) {
    // Keys typed before the start keep their place; then the keyboard goes raw.
    readWhatWaits(events);
    terminal_.takeConsoleKeyboard();
  }

  for (;;) {
    pollfd fds[3] = {{inputOpen ? STDIN_FILENO : -1, POLLIN, 0},
                     {signalFd_, POLLIN, 0},
                     {stopPipe_[0], POLLIN, 0}};
    int timeout = (!raw_ && decoder_.pending()) ? KeyDecoder::kEscTimeoutMs / 2 + 1
                  : rateSet_                        ? frameWaitMs(nextFrame, monotonicMs())
                                                    : kFrameMs;
    if (frameAsked) timeout = std::min(timeout, kFrameWriteMs);
    if (outputLeft) timeout = std::min(timeout, kFrameMs);
    const int ready = poll(fds, 3, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (fds[2].revents) return;
    const std::int64_t now = monotonicMs();

    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        decode(std::string_view(buffer, static_cast<std::size_t>(n)), now, events);
        for (const auto& event : events) keyboard_.handle(event);
        if (!raw_ && decoder_.takeKittyAnswer()) {
          // From here on the terminal reports every key, its releases included.
          decoder_.setKittyFlags(11);
          terminal_.useKittyProtocol();
        }
        const KeyDecoder::Focus focus = raw_ ? KeyDecoder::Focus::kNone : decoder_.takeFocusReport();
        if (focus != KeyDecoder::Focus::kNone && focusedFrameMs_ > 0) {
          // A focus that comes makes a frame due at once: whoever just looked
          // sees the screen as it is now.
          frameMs_ = focus == KeyDecoder::Focus::kIn ? focusedFrameMs_ : unfocusedFrameMs_;
          nextFrame = focus == KeyDecoder::Focus::kIn ? now : frameAfter(now);
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        inputOpen = false;  // the terminal hung up
        terminal_.noteHangup();
      }
    } else if (!raw_ && decoder_.pending()) {
      events.clear();
      decoder_.flush(now, events);
      for (const auto& event : events) keyboard_.handle(event);
    }

    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signo = static_cast<int>(info.ssi_signo);
        if (signo == SIGWINCH) {
          resizedAt = now;
          terminal_.noteResizing(true);
        } else if (signo == SIGCONT) {
          signals_.raise(PollSignals::kRepaint);
        } else {
          terminal_.noteHostSignal(signo);
        }
      }
    }

    // A storm of resizes is waited out: what the run painted into a terminal
    // of a passing size, the terminal would carry into the next one (a small
    // size's bottom row ends up below the text area when the height grows).
    if (resizedAt >= 0) {
      terminal_.noteResizing(now - resizedAt < kResizeSettleMs);
      if (now - resizedAt >= kResizeSettleMs) {
        resizedAt = -1;
        signals_.raise(PollSignals::kRepaint);
      }
    }
    // The run makes a frame at its next poll point and leaves the bytes here.
    outputLeft = !terminal_.pumpOutput() && rateSet_;
    frameAsked = false;
    if (rateSet_ ? now >= nextFrame : now - lastFrame >= kFrameMs) {
      lastFrame = now;
      nextFrame = frameAfter(now);
      signals_.raise(PollSignals::kFrameDue);
      frameAsked = true;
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
