// The F10 trap and the poll point's out-of-line work.
//
// The keyboard side calls notePress on the reader thread; the press is latched
// in the poll word and delivered at the next poll point, where the handler (the
// operator menu) runs to its end before the interrupted step is carried out.
// Besides the press, the poll point serves, in this order: a signal from another
// process, the hold, the test probe, the delivery, the printer switch, painting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "console/display.h"
#include "console/poll_signals.h"
#include "console/press_sink.h"

namespace kaldo {

// What a delivered press runs: the operator menu.
class TrapHandler {
 public:
  virtual ~TrapHandler() = default;
  virtual void run() = 0;
};

class KeyTrap : public PollHandler, public PressSink {
 public:
  enum class State : std::uint8_t { Off, On, Suspended };

  KeyTrap(PollSignals& signals, Display& display) : signals_(signals), display_(display) {}

  // Installs what a delivered press calls; changes neither the state nor a pending press.
  void setHandler(TrapHandler* handler) { handler_ = handler; }
  // Off becomes On; in any other state nothing changes.
  void enable();
  // Reader thread. Latches one press while On or Suspended.
  bool notePress() override;
  bool taking() const override { return state() != State::Off; }

  void poll() {
    if (signals_.any()) [[unlikely]]
      service();
  }
  void service() override;
  void idle(std::uint32_t seen) override;

  State state() const { return state_.load(std::memory_order_acquire); }
  bool pressPending() const { return signals_.isSet(PollSignals::kPressPending); }

  // Tests only: the probe runs at every poll point, in front of the delivery.
  void setProbe(std::function<void()> probe);

 private:
  void waitOutHold();

  PollSignals& signals_;
  Display& display_;
  TrapHandler* handler_ = nullptr;
  std::atomic<State> state_{State::Off};
  std::function<void()> probe_;
};

}  // namespace kaldo
