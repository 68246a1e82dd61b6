// kaldo: a 24-hour burn-in test for a PC's system board.
// Reads the command line, refuses a non-terminal, builds the platform and runs
// the driver, which never returns.
#include <cstdio>

#include "cli/command_line.h"
#include "console/keyboard_side.h"
#include "console/poll_signals.h"
#include "console/steps.h"
#include "console/text_console.h"
#include "lab/machine_posix.h"
#include "lab/record_log.h"
#include "lab/run_records.h"
#include "lab/syslog_sink_posix.h"
#include "lab/verifier.h"
#include "operator/key_trap.h"
#include "platform/posix_host.h"
#include "platform/posix_terminal.h"
#include "platform/system_clock_posix.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
  const kaldo::CommandLine line = kaldo::parseCommandLine(argc, argv);
  switch (line.action) {
    case kaldo::CommandLine::Action::kHelp:
      std::fputs(kaldo::helpText().c_str(), stdout);
      return 0;
    case kaldo::CommandLine::Action::kVersion:
      std::fputs(kaldo::versionText().c_str(), stdout);
      return 0;
    case kaldo::CommandLine::Action::kUsageError:
      std::fputs(kaldo::usageErrorText(line.error).c_str(), stderr);
      return kaldo::kUsageExitStatus;
    case kaldo::CommandLine::Action::kRun:
      break;
  }
  if (!kaldo::PosixTerminal::available()) {
    std::fputs("kaldo: standard input and output must be a terminal\n", stderr);
    return 2;
  }

  using namespace kaldo;
  static TextConsole console;
  static PollSignals signals;
  static PosixTerminal terminal(console, signals);
  static KeyTrap trap(signals, terminal);
  static Steps steps(signals, trap, console);
  static KeyboardSide keyboard(console.typeAhead(), signals, trap);
  static SystemClock clock;
  static PosixHost host(terminal, keyboard, signals, FrameRates{line.framesPerSecond, line.focusedFramesPerSecond});
  static RunDriver driver(steps, trap, clock, host);
  if (line.verify) {
    // Beside the described program: the checks, the verdict and the records.
    static SyslogSink sink;
    static RecordLog log(sink);
    static RunRecords records(log, Machine::current(), Verifier::kCheckEvery);
    static Verifier verifier(records);
    driver.setObserver(&verifier);
    terminal.setEndListener(&verifier);
  }
  driver.run();
  return 0;  // not reached: the driver ends the program
}
