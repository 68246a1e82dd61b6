#include "cli/command_line.h"

#include <string_view>
#include <utility>
#include <vector>

namespace kaldo {
namespace {

struct OptionRow {
  char shortName;  // 0 when the option has no short form
  std::string_view longName;
  void (*set)(CommandLine&);  // an option without a value; null for one with a value
  // An option with a value: sets it, or returns what is wrong with it.
  std::string (*setValue)(CommandLine&, std::string_view value) = nullptr;
};

// A whole decimal number from kMinFramesPerSecond to kMaxFramesPerSecond, or -1.
int framesPerSecond(std::string_view value) {
  if (value.empty() || value.size() > 2) return -1;
  int n = 0;
  for (const char digit : value) {
    if (digit < '0' || digit > '9') return -1;
    n = n * 10 + (digit - '0');
  }
  return n >= kMinFramesPerSecond && n <= kMaxFramesPerSecond ? n : -1;
}

std::string badRate(std::string_view option, std::string_view value) {
  std::string error = "invalid value '";
  error.append(value);
  error.append("' for '--");
  error.append(option);
  error.append("': a whole number of frames from 1 to 60");
  return error;
}

// Sorted by long name, so an ambiguous prefix lists its possibilities in order.
constexpr OptionRow kOptions[] = {
    {0, "focused-frames-per-second", nullptr,
     [](CommandLine& line, std::string_view value) -> std::string {
       line.focusedFramesPerSecond = framesPerSecond(value);
       return line.focusedFramesPerSecond > 0 ? std::string() : badRate("focused-frames-per-second", value);
     }},
    {0, "frames-per-second", nullptr,
     [](CommandLine& line, std::string_view value) -> std::string {
       line.framesPerSecond = framesPerSecond(value);
       return line.framesPerSecond > 0 ? std::string() : badRate("frames-per-second", value);
     }},
    {'h', "help", [](CommandLine& line) { line.action = CommandLine::Action::kHelp; }},
    {0, "verify", [](CommandLine& line) { line.verify = true; }},
    {'V', "version", [](CommandLine& line) { line.action = CommandLine::Action::kVersion; }},
};

CommandLine refused(std::string error) {
  return CommandLine{CommandLine::Action::kUsageError, std::move(error)};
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

// Applies one recognised option, its value (when it takes one) from `value`
// or else from `next`, which it then uses up. True when the option decides the
// whole line (help, version or a refusal).
bool apply(const OptionRow& row, std::string_view shown, const std::string_view* value, const char* next,
           bool& usedNext, CommandLine& line) {
  if (row.setValue == nullptr) {
    row.set(line);
    return line.action != CommandLine::Action::kRun;
  }
  std::string_view given;
  if (value != nullptr) {
    given = *value;
  } else if (next != nullptr) {
    given = next;
    usedNext = true;
  } else {
    line = refused("option " + quoted(shown) + " requires an argument");
    return true;
  }
  std::string error = row.setValue(line, given);
  if (error.empty()) return false;
  line = refused(std::move(error));
  return true;
}

// "--name" or "--name=value", name possibly a unique prefix. Sets line and
// returns true when the line is decided (help, version or a refusal).
bool readLongOption(std::string_view argument, const char* next, bool& usedNext, CommandLine& line) {
  const std::string_view body = argument.substr(2);
  const std::size_t equals = body.find('=');
  const std::string_view name = body.substr(0, equals);

  std::vector<const OptionRow*> matches;
  for (const OptionRow& row : kOptions) {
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
  if (equals == std::string_view::npos) {
    return apply(row, std::string("--").append(row.longName), nullptr, next, usedNext, line);
  }
  if (row.setValue == nullptr) {
    line = refused("option " + quoted("--", row.longName) + " doesn't allow an argument");
    return true;
  }
  const std::string_view value = body.substr(equals + 1);
  return apply(row, argument, &value, next, usedNext, line);
}

// "-abc": each letter an option of its own; a letter that takes a value takes
// the rest of the argument, or the next argument.
bool readShortOptions(std::string_view argument, const char* next, bool& usedNext, CommandLine& line) {
  for (std::size_t i = 1; i < argument.size(); ++i) {
    const char letter = argument[i];
    const OptionRow* found = nullptr;
    for (const OptionRow& row : kOptions) {
      if (row.shortName != 0 && row.shortName == letter) found = &row;
    }
    if (found == nullptr) {
      line = refused("unrecognized option " + quoted("-", std::string_view(&letter, 1)));
      return true;
    }
    if (found->setValue != nullptr && i + 1 < argument.size()) {
      const std::string_view rest = argument.substr(i + 1);
      return apply(*found, std::string("-").append(1, letter), &rest, next, usedNext, line);
    }
    if (apply(*found, std::string("-").append(1, letter), nullptr, next, usedNext, line)) return true;
    if (usedNext) return false;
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
    const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      if (!operandSeen) firstOperand = argument;
      operandSeen = true;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    bool usedNext = false;
    const bool decided = argument.starts_with("--") ? readLongOption(argument, next, usedNext, line)
                                                    : readShortOptions(argument, next, usedNext, line);
    if (decided) return line;
    if (usedNext) ++i;
  }
  if (operandSeen) return refused("extra operand " + quoted(firstOperand));
  return line;
}

std::string usageErrorText(const std::string& error) {
  return "kaldo: " + error + "\nTry 'kaldo --help' for more information.\n";
}

std::string helpText() {
  return "Usage: kaldo [OPTION]\n"
         "A burn-in test for a PC's system board. For one calendar day it keeps one\n"
         "processor core and its floating-point unit at full load, evaluating a nested\n"
         "expression of powers, logarithms and square roots in x87 extended precision,\n"
         "keeps a 256K memory block in use, and shows its progress on an 80x25 status\n"
         "screen. It ends by itself one day after it starts, at the same time of day on\n"
         "the next date. It checks no results and reads no temperatures. Standard input\n"
         "and output must be a terminal.\n"
         "\n"
         "      --verify   check the results as well (one calculation in 1024 evaluated\n"
         "                 twice and compared, every memory-block step read back), count\n"
         "                 the errors, leave records in the system log, and exit with\n"
         "                 the verdict below; the screen stays the same\n"
         "      --frames-per-second N  paint the screen at most N times a second\n"
         "                 (1 to 60; without it, about 60)\n"
         "      --focused-frames-per-second N  ask the terminal to report its focus,\n"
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
         " 2      wrong usage, or standard input or output is not a terminal\n"
         " 3      --verify: at least one error was found, however the run ended\n"
         " 4      --verify: the menu ended the run before its end, with no error\n"
         " 128+N  ended by signal N from another process\n"
         "\n"
         "Full documentation: man kaldo\n";
}

std::string versionText() {
  return "kaldo " KALDO_VERSION "\n"
         "Copyright (c) 2026 The kaldo developers\n"
         "License MIT: <https://spdx.org/licenses/MIT.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace kaldo
