// The one word that every poll point reads, and the wake-up count that the
// waits for a key sleep on.
//
// The reader thread and the signal watcher raise bits (an F10 press pending, a
// hold asked for, a frame due, a repaint, a signal from another process); the
// run's thread tests the word before every step with one relaxed load and does
// the rare work out of line. Every raise, clear and typed key also bumps the
// wake-up count, so a wait for a key blocks without a timed wait (timed waits
// misbehave under a sped-up fake clock).
#pragma once

#include <atomic>
#include <cstdint>

namespace kaldo {

class PollSignals {
 public:
  enum Bit : std::uint32_t {
    kPressPending = 1u << 0,   // F10 noted by the trap, not yet delivered
    kHold = 1u << 1,           // Pause asked for a hold, not yet released
    kFrameDue = 1u << 2,       // time to paint the model's changes
    kRepaint = 1u << 3,        // the terminal was resized or continued: paint everything
    kHostSignal = 1u << 4,     // another process asked us to stop or to end
    kPrinterToggle = 1u << 5,  // Ctrl+Print Screen switched the printer copy
    kProbe = 1u << 6,          // tests only: every poll point calls the probe
  };

  bool any() const { return word_.load(std::memory_order_relaxed) != 0; }
  bool isSet(Bit bit) const { return (word_.load(std::memory_order_acquire) & bit) != 0; }

  void raise(Bit bit) {
    word_.fetch_or(bit, std::memory_order_acq_rel);
    wake();
  }
  void clear(Bit bit) {
    word_.fetch_and(~static_cast<std::uint32_t>(bit), std::memory_order_acq_rel);
    wake();
  }
  // Clears the bit and tells whether it was set, as one atomic exchange.
  bool take(Bit bit) {
    return (word_.fetch_and(~static_cast<std::uint32_t>(bit), std::memory_order_acq_rel) & bit) != 0;
  }

  std::uint32_t wakeCount() const { return wakes_.load(std::memory_order_acquire); }
  void wake() {
    wakes_.fetch_add(1, std::memory_order_acq_rel);
    wakes_.notify_all();
  }
  // Blocks until the wake-up count differs from seen (returns at once if it does).
  void waitPast(std::uint32_t seen) const { wakes_.wait(seen, std::memory_order_acquire); }

 private:
  std::atomic<std::uint32_t> word_{0};
  std::atomic<std::uint32_t> wakes_{0};
};

// The out-of-line side of the poll point, run when a bit is set; the trap is it.
class PollHandler {
 public:
  virtual ~PollHandler() = default;
  virtual void service() = 0;
  // Between two cycles of a wait for a key: shows the screen and sleeps until
  // something happens after the wake-up count `seen`.
  virtual void idle(std::uint32_t seen) = 0;
};

}  // namespace kaldo
