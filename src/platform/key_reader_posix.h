// The reader thread: waits on the terminal and on the signals that other
// processes send, feeds the terminal's bytes to the decoder and every decoded
// key to the keyboard side, and marks a frame due about 60 times a second by
// comparing clock readings (timeouts alone shrink under a sped-up fake clock).
// The run never waits for it.
//
// With a frame rate set (FrameRates) it marks frames due at that rate instead,
// at whole multiples of the frame's length on the monotonic clock (so that the
// instances of one machine paint together), and sleeps until the next one is
// due; with a focused rate as well, it paints at that rate while the terminal
// reports having the focus, and a frame falls due at once when the focus comes.
#pragma once

#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

#include "console/keyboard_side.h"
#include "console/poll_signals.h"
#include "platform/key_decoder.h"
#include "platform/scancode_decoder.h"
#include "platform/posix_terminal.h"

namespace kaldo {

// The frame rates asked for on the command line; 0 where none was.
struct FrameRates {
  int framesPerSecond = 0;         // 0: the program's own cadence, a frame each kFrameMs
  int focusedFramesPerSecond = 0;  // 0: the focus does not matter
};

class KeyReader {
 public:
  static constexpr int kFrameMs = 16;
  // How soon after a frame falls due its bytes are written: the run's poll
  // points come every few microseconds, so the frame is ready well before.
  static constexpr int kFrameWriteMs = 2;
  // How long the run may take to act on a termination before the reader ends it.
  static constexpr int kEndGraceMs = 2000;
  // How long the terminal's size must stay put after a resize before the run paints again.
  static constexpr int kResizeSettleMs = 100;

  // Blocks the signals it serves in the calling thread (call before any other
  // thread starts, so every thread inherits the mask), then starts the thread.
  KeyReader(KeyboardSide& keyboard, PollSignals& signals, PosixTerminal& terminal, FrameRates rates = {});
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

 private:
  void loop();
  // Hands bytes read at nowMs to the decoder of the keyboard's current mode.
  void decode(std::string_view bytes, std::int64_t nowMs, std::vector<KeyEvent>& events);
  void readWhatWaits(std::vector<KeyEvent>& events);
  // Carries out and removes the console's own switch keys (raw mode only).
  void switchConsoles(std::vector<KeyEvent>& events);
  // With a rate set: the moment of the next frame after `now`, a whole
  // multiple of the frame's length on the monotonic clock; and the wait until
  // it. (The program's own cadence waits a whole kFrameMs after every wake and
  // paints when kFrameMs have passed since the last frame, as it always has.)
  std::int64_t frameAfter(std::int64_t now) const;
  int frameWaitMs(std::int64_t nextFrame, std::int64_t now) const;

  KeyboardSide& keyboard_;
  PollSignals& signals_;
  PosixTerminal& terminal_;
  KeyDecoder decoder_;
  ScancodeDecoder scancodes_;
  bool raw_ = false;  // the Linux console's keyboard is in raw mode: bytes are scan codes
  const bool rateSet_;
  const int unfocusedFrameMs_;
  const int focusedFrameMs_;  // 0: focus reports are not followed
  int frameMs_;
  int signalFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace kaldo
