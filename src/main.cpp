// kaldo: a 24-hour burn-in test for a PC's system board.
// Refuses a non-terminal, answers --help and --version, builds the platform and
// runs the driver, which never returns.
#include <cstdio>
#include <cstring>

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

namespace {

constexpr const char* kUsage =
    "Usage: kaldo [--verify] [--help | --version]\n"
    "\n"
    "A burn-in test for a PC's system board. For one calendar day it keeps one\n"
    "processor core and its floating-point unit at full load, evaluating a nested\n"
    "expression of powers, logarithms and square roots in x87 extended precision,\n"
    "keeps a 256K memory block in use, and shows its progress on an 80x25 status\n"
    "screen. It checks no results and reads no temperatures.\n"
    "\n"
    "It ends by itself one day after it starts (same time of day, next date).\n"
    "\n"
    "Keys:\n"
    "  F10                the menu: 1 exit, 2 restart the test, 3 information screen\n"
    "  Pause              holds the run; the next key goes on\n"
    "  Ctrl+Print Screen  switches a copy of the screen output to the printer (lp)\n"
    "\n"
    "To stop it early, press F10 and then 1. Ctrl+C does not stop it.\n"
    "\n"
    "  --verify  also check the results (one calculation in 1024 evaluated twice,\n"
    "            every memory-block step read back), count the errors, leave records\n"
    "            in the system log, and exit with 0 (day done, no error), 3 (errors)\n"
    "            or 4 (stopped early through the menu, no error)\n";

}  // namespace

int main(int argc, char** argv) {
  bool verify = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verify") == 0) {
      verify = true;
      continue;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("kaldo %s\n", KALDO_VERSION);
      return 0;
    }
    // Any other argument is ignored: the test takes no settings.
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
  static PosixHost host(terminal, keyboard, signals);
  static RunDriver driver(steps, trap, clock, host);
  if (verify) {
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
