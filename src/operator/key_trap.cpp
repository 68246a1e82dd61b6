#include "operator/key_trap.h"

#include <utility>

namespace kaldo {

void KeyTrap::enable() {
  // Only the run's thread changes the state, so a test and a store do what a
  // compare-and-swap would, without a locked instruction at the top of every
  // pass (it drains the store buffer, and with it the tail of the last
  // calculation, before the pass can go on).
  if (state_.load(std::memory_order_relaxed) == State::Off) state_.store(State::On, std::memory_order_release);
}

bool KeyTrap::notePress() {
  if (state() == State::Off) return false;
  signals_.raise(PollSignals::kPressPending);  // a second press before delivery changes nothing
  return true;
}

void KeyTrap::setProbe(std::function<void()> probe) {
  probe_ = std::move(probe);
  if (probe_) signals_.raise(PollSignals::kProbe);
  else signals_.clear(PollSignals::kProbe);
}

void KeyTrap::service() {
  if (signals_.take(PollSignals::kHostSignal)) display_.handleHostSignal();
  if (signals_.isSet(PollSignals::kHold)) waitOutHold();
  if (probe_) probe_();
  if (state() == State::On && handler_ && signals_.take(PollSignals::kPressPending)) {
    state_.store(State::Suspended, std::memory_order_release);
    handler_->run();
    // A press noted while the handler ran stays pending for the next poll point.
    state_.store(State::On, std::memory_order_release);
  }
  if (signals_.take(PollSignals::kPrinterToggle)) display_.togglePrinter();
  if (signals_.take(PollSignals::kRepaint)) display_.repaintAll();
  if (signals_.take(PollSignals::kFrameDue)) display_.paintFrame();
}

void KeyTrap::waitOutHold() {
  // The screen stands still while the run holds; the terminal is still served.
  display_.paint();
  for (;;) {
    const auto seen = signals_.wakeCount();
    if (!signals_.isSet(PollSignals::kHold)) return;
    if (signals_.take(PollSignals::kHostSignal)) display_.handleHostSignal();
    if (signals_.take(PollSignals::kRepaint)) display_.repaintAll();
    if (signals_.take(PollSignals::kPrinterToggle)) display_.togglePrinter();
    signals_.take(PollSignals::kFrameDue);
    signals_.waitPast(seen);
  }
}

void KeyTrap::idle(std::uint32_t seen) {
  display_.paint();
  signals_.waitPast(seen);
}

}  // namespace kaldo

