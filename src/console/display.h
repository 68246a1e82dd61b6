// What the poll point asks of the real terminal. Abstract so that every
// sequence runs in tests without a terminal; the real one is PosixTerminal.
// All calls come from the run's thread.
#pragma once

namespace kaldo {

class Display {
 public:
  virtual ~Display() = default;
  // Shows what changed in the screen model since the last paint.
  virtual void paint() = 0;
  // The same for a frame that fell due while the run goes on: a terminal that
  // can have another thread write the bytes does so, off the run's thread.
  virtual void paintFrame() { paint(); }
  // Forgets what the terminal shows and paints everything (after a resize or a continue).
  virtual void repaintAll() = 0;
  // Acts on a signal sent by another process: a stop (restore the terminal,
  // stop, take it again on continue) or a termination (restore, end with 128+N).
  virtual void handleHostSignal() = 0;
  // Switches the printer copy of the screen output on or off.
  virtual void togglePrinter() = 0;
};

// For tests and for anything that must run without a terminal.
class NullDisplay : public Display {
 public:
  void paint() override {}
  void repaintAll() override {}
  void handleHostSignal() override {}
  void togglePrinter() override {}
};

}  // namespace kaldo
