/*
 * Turns the words of argv into one CommandLine, through a table of options in which each row
 * carries the function that stores its value. The parser finds the row for a word, by unique
 * prefix for long names and by letter for short ones, and the row's function writes into the line.
 * The line's action carries control: once it is no longer kRun, reading stops and the line is
 * returned as it is. Rules between options are tested after the last word, so the order of the
 * options does not matter. The usage error, help and version texts are built here as strings and
 * printed by nobody here.
 */
#include "cli/command_line.h"

#include <string_view>
#include <utility>
#include <vector>

namespace kaldo {
namespace {

// One option. `set` is a plain function pointer, so a row's lambda can capture nothing; it reports
// a bad value by setting the line's action to kUsageError. A row that takes no argument gets an
// empty view.
struct OptionRow {
  char shortName;  // 0 when the option has no short form
  std::string_view longName;
  bool takesArgument;
  void (*set)(CommandLine&, std::string_view argument);
};

// A whole decimal number from kMinFramesPerSecond to kMaxFramesPerSecond, or -1.
int framesPerSecond(std::string_view value) {
  // Two characters at most keep n at 99 or below, so the sum cannot overflow; "60" goes 0, 6, 60.
  // Leading zeros count as characters: "05" is 5, but "005" is refused.
  if (value.empty() || value.size() > 2) return -1;
  int n = 0;
  for (const char digit : value) {
    if (digit < '0' || digit > '9') return -1;
    n = n * 10 + (digit - '0');
  }
  return n >= kMinFramesPerSecond && n <= kMaxFramesPerSecond ? n : -1;
}

// Sets `rate` from the option's value, or refuses the line there and then.
void setRate(CommandLine& line, int& rate, std::string_view option, std::string_view value) {
  // The rate is overwritten even by a refused value's -1; the kUsageError set below is what tells
  // the caller not to use it.
  rate = framesPerSecond(value);
  if (rate > 0) return;
  line.action = CommandLine::Action::kUsageError;
  line.error = "invalid value '";
  line.error.append(value);
  line.error.append("' for '--");
  line.error.append(option);
  // The range is written out here and again in helpText, apart from the constants that
  // framesPerSecond tests, so a change of the limits has to touch all of them.
  line.error.append("': a whole number of frames from 1 to 60");
}

// A CPU number: decimal digits alone (whether this process may use it is main's to say).
void setCpu(CommandLine& line, std::string_view value) {
  int cpu = 0;
  bool valid = !value.empty() && value.size() <= 6;
  for (const char digit : value) {
    if (digit < '0' || digit > '9') valid = false;
    else cpu = cpu * 10 + (digit - '0');
  }
  if (valid) {
    // Stored only when valid. parseCommandLine takes any cpu of 0 or more as given, so CPU 0
    // counts as a choice and "not given" has to be negative.
    line.cpu = cpu;
    return;
  }
  line.action = CommandLine::Action::kUsageError;
  line.error = "invalid value '";
  line.error.append(value);
  line.error.append("' for '--cpu': a CPU number");
}

// Sorted by long name, so an ambiguous prefix lists its possibilities in order.
constexpr OptionRow kOptions[] = {
    {0, "cpu", true, setCpu},
    {0, "focused-frames-per-second", true,
     [](CommandLine& line, std::string_view value) {
       setRate(line, line.focusedFramesPerSecond, "focused-frames-per-second", value);
     }},
    {0, "frames-per-second", true,
     [](CommandLine& line, std::string_view value) {
       setRate(line, line.framesPerSecond, "frames-per-second", value);
     }},
    {'h', "help", false, [](CommandLine& line, std::string_view) { line.action = CommandLine::Action::kHelp; }},
    {0, "log-file", true,
     [](CommandLine& line, std::string_view file) {
       // The flag is kept beside the name because "--log-file=" gives an empty name, which the
       // string alone could not tell from an absent option.
       line.logFile = std::string(file);
       line.logFileGiven = true;
     }},
    {0, "verify", false, [](CommandLine& line, std::string_view) { line.verify = true; }},
    {'V', "version", false, [](CommandLine& line, std::string_view) { line.action = CommandLine::Action::kVersion; }},
};

// Starts from a fresh line, so nothing set by earlier options survives in the refusal.
CommandLine refused(std::string error) {
  CommandLine line;
  line.action = CommandLine::Action::kUsageError;
  line.error = std::move(error);
  return line;
}

// The pieces are appended one by one: GCC 12 warns falsely (-Wrestrict) on
// a literal + std::string at -O3.
std::string quoted(std::string_view prefix, std::string_view text = {}) {
  std::string out(1, '\'');
  out.append(prefix);
  out.append(text);
  out.push_back('\'');
  return out;
}

// Applies one recognised option; true when it decides the whole line (help, version).
bool apply(const OptionRow& row, CommandLine& line, std::string_view argument = {}) {
  row.set(line, argument);
  // A value refused by the row's function changes the action too, so it ends the parsing just as
  // help and version do.
  return line.action != CommandLine::Action::kRun;
}

// "--name" or "--name=value", name possibly a unique prefix; an option that
// takes an argument takes `next` when it has no "=value" (and sets *usedNext).
// Sets line and returns true when the line is decided (help, version or a refusal).
bool readLongOption(std::string_view argument, const char* next, bool* usedNext, CommandLine& line) {
  const std::string_view body = argument.substr(2);
  const std::size_t equals = body.find('=');
  // Only the first '=' splits. "--cpu=3" has body "cpu=3", equals 3 and name "cpu";
  // "--log-file=a=b" has the value "a=b". Without '=', equals is npos and the name is the whole
  // body.
  const std::string_view name = body.substr(0, equals);

  std::vector<const OptionRow*> matches;
  for (const OptionRow& row : kOptions) {
    // An exact name drops the prefix matches collected so far and ends the search, so an option
    // whose name begins a longer one would stay reachable.
    if (row.longName == name) {
      matches.assign(1, &row);
      break;
    }
    if (row.longName.starts_with(name)) matches.push_back(&row);
  }
  if (matches.empty()) {
    line = refused("unrecognized option " + quoted(argument));
    return true;
  }
  // "--ver" fits both verify and version and is refused, while "--veri" is unique. "--=x" has an
  // empty name, which every row starts with.
  if (matches.size() > 1) {
    std::string error = "option " + quoted(argument) + " is ambiguous; possibilities:";
    for (const OptionRow* row : matches) {
      error.push_back(' ');
      error.append(quoted("--", row->longName));
    }
    line = refused(std::move(error));
    return true;
  }
  const OptionRow& row = *matches.front();
  if (row.takesArgument) {
    // An '=' with nothing after it still counts as a value: the empty text goes to the row's
    // function and the next word is left alone.
    if (equals != std::string_view::npos) return apply(row, line, body.substr(equals + 1));
    // The next word is taken whatever it looks like. "--log-file --verify" names a file "--verify"
    // and leaves verify unset, which parseCommandLine then refuses.
    if (next == nullptr) {
      line = refused("option " + quoted("--", row.longName) + " requires an argument");
      return true;
    }
    *usedNext = true;
    return apply(row, line, next);
  }
  if (equals != std::string_view::npos) {
    line = refused("option " + quoted("--", row.longName) + " doesn't allow an argument");
    return true;
  }
  return apply(row, line);
}

// "-abc": each letter an option of its own.
bool readShortOptions(std::string_view argument, CommandLine& line) {
  // Letters apply from left to right and the first that decides ends the word: "-hV" gives help
  // and "-Vh" the version.
  for (const char letter : argument.substr(1)) {
    const OptionRow* found = nullptr;
    for (const OptionRow& row : kOptions) {
      if (row.shortName != 0 && row.shortName == letter) found = &row;
    }
    if (found == nullptr) {
      line = refused("unrecognized option " + quoted("-", std::string_view(&letter, 1)));
      return true;
    }
    // No argument is passed here, so a row with both a short form and takesArgument would get an
    // empty value; the rows with a letter now take none.
    if (apply(*found, line)) return true;
  }
  return false;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  std::string_view firstOperand;
  bool operandSeen = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // A lone "-" and an empty word are operands, and so is everything after "--".
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      // An operand is refused only after the loop, so "kaldo x --help" still shows the help. The
      // first one is kept for the message.
      if (!operandSeen) firstOperand = argument;
      operandSeen = true;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    bool usedNext = false;
    const bool decided = argument.starts_with("--")
                             ? readLongOption(argument, i + 1 < argc ? argv[i + 1] : nullptr, &usedNext, line)
                             : readShortOptions(argument, line);
    // The first deciding word wins: "--help --bogus" gives help, "--bogus --help" a refusal.
    if (decided) return line;
    if (usedNext) ++i;
  }
  if (operandSeen) return refused("extra operand " + quoted(firstOperand));
  if (line.logFileGiven && !line.verify) return refused("option '--log-file' needs '--verify'");
  if (line.cpu >= 0 && !line.verify) return refused("option '--cpu' needs '--verify'");
  // Reached with a log file only when --verify was given too, so a line lacking both the name and
  // --verify is told about --verify first.
  if (line.logFileGiven && line.logFile.empty()) return refused("option '--log-file' needs a file name");
  return line;
}

std::string usageErrorText(const std::string& error) {
  return "kaldo: " + error + "\nTry 'kaldo --help' for more information.\n";
}

// The figures in this text are plain literals, tied to no constant, and must be kept in step with
// the code by hand.
std::string helpText() {
  return "Usage: kaldo [OPTION]...\n"
         "A burn-in test for a PC's system board. For one calendar day it keeps one\n"
         "processor core and its floating-point unit at full load, evaluating a nested\n"
         "expression of powers, logarithms and square roots in x87 extended precision,\n"
         "keeps a 256K memory block in use, and shows its progress on an 80x25 status\n"
         "screen. It ends by itself one day after it starts, at the same time of day on\n"
         "the next date. Without --verify it checks no results and reads no temperatures.\n"
         "Standard input and output must be a terminal.\n"
         "\n"
         "      --verify   check the results as well (one calculation in 2048 evaluated\n"
         "                 again on another CPU, one in 65536 against a reference in\n"
         "                 higher precision, a known-answer digest on every CPU, every\n"
         "                 memory-block step read back), count the errors, leave\n"
         "                 records in the system log, and exit with the verdict below;\n"
         "                 the screen stays the same\n"
         "      --cpu=N    with --verify: run the test on CPU N (one this process may\n"
         "                 use) and the checks on its other CPUs\n"
         "      --log-file=FILE  with --verify: append the records to FILE as well,\n"
         "                 as JSON Lines (one object a line)\n"
         "      --frames-per-second=N  paint the screen at most N times a second\n"
         "                 (1 to 60; without it, about 60)\n"
         "      --focused-frames-per-second=N  ask the terminal to report its focus,\n"
         "                 and paint at most N times a second while it has the focus\n"
         "                 (a window being watched) and at the rate above otherwise\n"
         "  -h, --help     display this help and exit\n"
         "  -V, --version  output version information and exit\n"
         "\n"
         "Keys:\n"
         "  F10                the menu: 1 exit, 2 restart the test, 3 information screen\n"
         "  Pause              hold the run; the next key goes on\n"
         "  Ctrl+Print Screen  switch a copy of the screen output to the printer (lp)\n"
         "\n"
         "To stop it early, press F10 and then 1. Ctrl+C does not stop it.\n"
         "\n"
         "Exit status:\n"
         " 0      the run reached its end, or the menu ended it (--verify: the run\n"
         "        reached its end with no error)\n"
         " 1      out of memory at start\n"
         " 2      wrong usage, standard input or output is not a terminal, or too few\n"
         "        free file descriptors (ulimit -n)\n"
         " 3      --verify: at least one error was found, however the run ended\n"
         " 4      --verify: the menu ended the run before its end, with no error\n"
         " 128+N  ended by signal N from another process (--verify: 3 instead when\n"
         "        an error was found)\n"
         "\n"
         "Full documentation: man kaldo\n";
}

std::string versionText() {
  // KALDO_VERSION has to be a string literal, since the compiler joins it with its neighbours.
  return "kaldo " KALDO_VERSION "\n"
         "Copyright (c) 2026 The kaldo developers\n"
         "License MIT: <https://spdx.org/licenses/MIT.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace kaldo
