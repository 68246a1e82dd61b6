// The steps every sequence is written in, each with its poll point in front.
//
// A step is one cursor placement, one write (the items of a row ended by one
// line end, or left open), one line end alone, one setting of a value, one test
// with its jump, one key poll, one evaluation of the burn-in expression. The
// menu can come up in front of any step, never inside one.
#pragma once

#include <string_view>
#include <utility>

#include "console/poll_signals.h"
#include "console/text_console.h"

// The steps are inlined into the sequences whatever the compiler's size
// limits: out of line each poll point was a call, and the run's one big loop
// holds some two hundred of them a pass.
#define KALDO_STEP [[gnu::always_inline]] inline

namespace kaldo {

// A copy is three references. The pass and the rows written after every
// calculation take one into a local: a character store into the screen model
// may alias anything in memory, so through a member the compiler loads the
// references again before every step, while a local's stay in registers.
class Steps {
 public:
  Steps(PollSignals& signals, PollHandler& handler, TextConsole& console)
      : signals_(signals), handler_(handler), console_(console) {}

  // The poll point: one relaxed load when nothing is pending.
  KALDO_STEP void poll() {
    if (signals_.any()) [[unlikely]]
      handler_.service();
  }

  void clearScreen() { poll(); console_.clearScreen(); }
  KALDO_STEP void place(int row, int column) { poll(); console_.setCursor(row, column); }
  KALDO_STEP void endLine() { poll(); console_.endLine(); }

  template <class... Items>
  KALDO_STEP void writeLine(const Items&... items) {
    poll();
    (console_.writeText(std::string_view(items)), ...);
    console_.endLine();
  }
  // One write of a text made only when the screen is read, with its line end.
  KALDO_STEP void writeLineLater(const LaterText& maker, std::uint64_t payload) {
    poll();
    console_.writeLineLater(maker, payload);
  }
  template <class... Items>
  KALDO_STEP void writeOpen(const Items&... items) {
    poll();
    (console_.writeText(std::string_view(items)), ...);
  }

  // One setting, update or evaluation.
  template <class Action>
  KALDO_STEP decltype(auto) step(Action&& action) {
    poll();
    return std::forward<Action>(action)();
  }
  // One test; the caller's jump follows from the result.
  template <class Condition>
  KALDO_STEP bool test(Condition&& condition) {
    poll();
    return std::forward<Condition>(condition)();
  }
  // One key poll with the assignment of its result.
  KeyText pollKey() { poll(); return console_.pollKey(); }

  // Between two cycles of a wait: sleeps until a key or a signal arrives, so a
  // waiting menu does not spin. Not a step: the next cycle's poll point follows.
  void idle() {
    const auto seen = signals_.wakeCount();
    if (!console_.typeAhead().empty()) return;
    handler_.idle(seen);
  }

  TextConsole& console() { return console_; }
  PollSignals& signals() { return signals_; }

 private:
  PollSignals& signals_;
  PollHandler& handler_;
  TextConsole& console_;
};

}  // namespace kaldo
