// The keyboard side: every key event the moment the reader thread decodes it.
// F10 goes to the trap, Pause asks for a hold, Ctrl+Break is dropped (it only
// ends a hold), Ctrl+Print Screen switches the printer copy and also goes on as
// a key, and every other key joins the type-ahead as its key text.
// Runs on the reader thread; shares only the type-ahead and the poll word.
#pragma once

#include "console/key_event.h"
#include "console/poll_signals.h"
#include "console/press_sink.h"
#include "console/type_ahead.h"

namespace kaldo {

class KeyboardSide {
 public:
  KeyboardSide(TypeAhead& typeAhead, PollSignals& signals, PressSink& trap)
      : typeAhead_(typeAhead), signals_(signals), trap_(trap) {}

  void handle(const KeyEvent& event);

 private:
  static bool isF10(const KeyEvent& e) { return e.key == Key::F10; }
  static bool isPause(const KeyEvent& e);
  static bool isBreak(const KeyEvent& e);
  static bool isPrintSwitch(const KeyEvent& e);
  static bool keepsHold(const KeyEvent& e);
  bool holding() const { return signals_.isSet(PollSignals::kHold); }

  TypeAhead& typeAhead_;
  PollSignals& signals_;
  PressSink& trap_;
};

}  // namespace kaldo
