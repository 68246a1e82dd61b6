// The command line, read the GNU way, as a pure function of the arguments.
//
// Options may come in any order and before or after operands; "--" ends the
// options. A long option may be shortened to any prefix that names one option.
// The first help or version option decides at once; the first option that is
// not known, or that is given an argument it does not take, refuses the whole
// line; an operand is refused once every option has been read. kaldo takes no
// operands.
//
// To add an option, give it a row in kOptions (command_line.cpp) and a field
// here that the row's handler sets.
#pragma once

#include <string>

namespace kaldo {

struct CommandLine {
  enum class Action {
    kRun,         // start the test
    kHelp,        // print helpText() on standard output, exit 0
    kVersion,     // print versionText() on standard output, exit 0
    kUsageError,  // print usageErrorText(error) on standard error, exit 2
  };
  Action action = Action::kRun;
  std::string error;  // kUsageError: what was wrong, e.g. "unrecognized option '-x'"
  bool verify = false;  // --verify: check the results, leave records, end with a verdict
  // --cpu N (only with --verify): the run's thread pinned to CPU N; -1 when not given.
  int cpu = -1;
  // --log-file FILE (only with --verify): the records as JSON Lines in FILE too.
  std::string logFile;
  bool logFileGiven = false;
  // --frames-per-second N: paint at most N frames a second (0: the program's
  // own rate, about 60).
  int framesPerSecond = 0;
  // --focused-frames-per-second N: ask the terminal for focus reports and paint
  // at most N frames a second while it has the focus (0: no focus reports).
  int focusedFramesPerSecond = 0;
};

inline constexpr int kUsageExitStatus = 2;
// The range of both frame rates.
inline constexpr int kMinFramesPerSecond = 1;
inline constexpr int kMaxFramesPerSecond = 60;

CommandLine parseCommandLine(int argc, const char* const* argv);

// "kaldo: <error>" and the line that points to --help, both ending in a newline.
std::string usageErrorText(const std::string& error);

// The --help text in the GNU layout: usage, what it does, options, keys,
// exit statuses, how to stop it early.
std::string helpText();

// The --version text: name and version, copyright, licence, no warranty.
std::string versionText();

}  // namespace kaldo
