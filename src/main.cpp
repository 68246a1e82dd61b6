// kaldo: a 24-hour burn-in test for a PC's system board.
// Reads the command line, refuses a non-terminal, builds the platform and runs
// the driver, which never returns.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "console/keyboard_side.h"
#include "console/poll_signals.h"
#include "console/steps.h"
#include "console/text_console.h"
#include "lab/cpu_placement.h"
#include "lab/log_file_sink_posix.h"
#include "lab/machine_posix.h"
#include "lab/verified_run.h"
#include "operator/key_trap.h"
#include "platform/posix_host.h"
#include "platform/posix_terminal.h"
#include "platform/system_clock_posix.h"
#include "run/run_driver.h"

namespace {

// Standard output as GNU tools end it: a text that did not all reach it (a
// full device, a closed pipe) is an error of status 1.
int printed(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  const bool failed = std::ferror(stdout) != 0;
  if (std::fclose(stdout) != 0 || failed) {
    const int error = errno;
    std::fprintf(stderr, "kaldo: write error%s%s\n", error ? ": " : "", error ? std::strerror(error) : "");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const kaldo::CommandLine line = kaldo::parseCommandLine(argc, argv);
  switch (line.action) {
    case kaldo::CommandLine::Action::kHelp:
      return printed(kaldo::helpText());
    case kaldo::CommandLine::Action::kVersion:
      return printed(kaldo::versionText());
    case kaldo::CommandLine::Action::kUsageError:
      std::fputs(kaldo::usageErrorText(line.error).c_str(), stderr);
      return kaldo::kUsageExitStatus;
    case kaldo::CommandLine::Action::kRun:
      break;
  }
  // A CPU the process may not use is refused before anything is started.
  const std::vector<int> allowed = kaldo::allowedCpus();
  if (line.cpu >= 0 && !std::binary_search(allowed.begin(), allowed.end(), line.cpu)) {
    const std::string error = "CPU " + std::to_string(line.cpu) + " is not one this process may run on (" +
                              (allowed.empty() ? std::string("none known") : kaldo::cpuListText(allowed)) + ")";
    std::fputs(kaldo::usageErrorText(error).c_str(), stderr);
    return kaldo::kUsageExitStatus;
  }
  if (!kaldo::PosixTerminal::available()) {
    std::fputs("kaldo: standard input and output must be a terminal\n", stderr);
    return 2;
  }
  // Refused rather than run without the watchdog or a descriptor of its own on the terminal.
  if (!kaldo::PosixTerminal::descriptorsAvailable()) {
    std::fprintf(stderr, "kaldo: too few file descriptors: it needs %d free (ulimit -n)\n",
                 kaldo::PosixTerminal::kDescriptorsNeeded);
    return 2;
  }
  // Before the terminal is taken: a result file that cannot be had refuses the start.
  static kaldo::LogFileSink logFile;
  if (!line.logFile.empty()) {
    std::string error;
    if (!logFile.open(line.logFile, error)) {
      std::fprintf(stderr, "kaldo: cannot open log file '%s': %s\n", line.logFile.c_str(), error.c_str());
      return kaldo::kUsageExitStatus;
    }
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
  // Beside the described program: the checks, the verdict and the records.
  if (line.verify) {
    const VerifiedRun verified = startVerifiedRun(
        VerifiedRunSettings{line.cpu, allowed, line.logFile.empty() ? nullptr : &logFile, line.logFile});
    driver.setObserver(verified.observer);
    terminal.setEndListener(verified.endListener);
  }
  driver.run();
  return 0;  // not reached: the driver ends the program
}
