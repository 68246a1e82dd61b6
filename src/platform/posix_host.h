// The driver's host on a real terminal: starts the reader thread (at the frame
// rates asked for, with the terminal's focus reports when a focused rate is), ends the
// process through the terminal's restore, and reports a failed allocation.
#pragma once

#include <memory>

#include "console/keyboard_side.h"
#include "platform/key_reader_posix.h"
#include "platform/posix_terminal.h"
#include "run/host.h"

namespace kaldo {

class PosixHost : public Host {
 public:
  PosixHost(PosixTerminal& terminal, KeyboardSide& keyboard, PollSignals& signals, FrameRates rates = {})
      : terminal_(terminal), keyboard_(keyboard), signals_(signals), rates_(rates) {}

  void startKeyboard() override;
  void endProgram(int status) override;
  void outOfMemory(std::string_view location) override;

 private:
  PosixTerminal& terminal_;
  KeyboardSide& keyboard_;
  PollSignals& signals_;
  FrameRates rates_;
  std::unique_ptr<KeyReader> reader_;
};

}  // namespace kaldo
