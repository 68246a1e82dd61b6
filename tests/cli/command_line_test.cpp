/*
 * Runs argument lists through parseCommandLine and compares the action, error text and option
 * values it returns with expected outcomes, mostly held in tables. The parsing tests go through
 * parse, which puts the program name in front, so a table row holds only what a user would type.
 * Tables share no state, and a row's label is put in the failure trace, so a failing row can be
 * found without stopping the others. The last two tests leave parsing aside and check the fixed
 * texts: the usage error, the help and the version.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kaldo {
namespace {

using Action = CommandLine::Action;

// Takes the vector by value, so putting the program name in front leaves the caller's table row as
// it was. The row {"--", "--help"} arrives as three arguments, with "kaldo" at index 0. No null
// pointer is appended after the last argument, so the count alone tells the parser where to stop.
CommandLine parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "kaldo");
  return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

// The error must be empty on rows that expect kRun, kHelp or kVersion, because the loop compares
// it on those rows too.
struct LineCase {
  const char* what;
  std::vector<const char*> arguments;
  Action action;
  std::string error;  // for kUsageError
};

// Rows come in pairs that pin down order. Options are settled from left to right: "--help -x" is
// help, "-x --help" an error. An operand does not settle the line where it stands: "extra --help"
// is still help, and "a -x" complains about -x, not about a. Messages differ in what they quote:
// an unknown option appears as typed ('--foo=1'), while a known one given a value appears under
// its full name ('--vers=2' is reported as '--version').
TEST(CommandLine, ReadsOptionsAndRefusesTheGnuWay) {
  const LineCase cases[] = {
      {"nothing runs the test", {}, Action::kRun, ""},
      {"a lone -- runs the test", {"--"}, Action::kRun, ""},
      {"--help", {"--help"}, Action::kHelp, ""},
      {"-h", {"-h"}, Action::kHelp, ""},
      {"--version", {"--version"}, Action::kVersion, ""},
      {"-V", {"-V"}, Action::kVersion, ""},
      {"a unique prefix", {"--he"}, Action::kHelp, ""},
      {"the shortest unique prefix", {"--vers"}, Action::kVersion, ""},
      {"a prefix of two options", {"--v"}, Action::kUsageError,
       "option '--v' is ambiguous; possibilities: '--verify' '--version'"},
      {"--verify runs the test", {"--verify"}, Action::kRun, ""},
      {"--verify takes no value", {"--verify=yes"}, Action::kUsageError,
       "option '--verify' doesn't allow an argument"},
      {"help after --verify", {"--verify", "--help"}, Action::kHelp, ""},
      {"the first deciding option wins", {"--version", "--help"}, Action::kVersion, ""},
      {"bundled short options, first wins", {"-Vh"}, Action::kVersion, ""},
      {"help before an unknown option", {"--help", "-x"}, Action::kHelp, ""},
      {"help after an operand", {"extra", "--help"}, Action::kHelp, ""},
      {"unknown short option", {"-x"}, Action::kUsageError, "unrecognized option '-x'"},
      {"unknown short option before help", {"-x", "--help"}, Action::kUsageError, "unrecognized option '-x'"},
      {"unknown letter in a bundle", {"-hx"}, Action::kHelp, ""},
      {"unknown letter first in a bundle", {"-xh"}, Action::kUsageError, "unrecognized option '-x'"},
      {"lower-case v is not version", {"-v"}, Action::kUsageError, "unrecognized option '-v'"},
      {"unknown long option", {"--verbose"}, Action::kUsageError, "unrecognized option '--verbose'"},
      {"unknown long option with a value", {"--foo=1"}, Action::kUsageError, "unrecognized option '--foo=1'"},
      {"a known option given a value", {"--help=all"}, Action::kUsageError,
       "option '--help' doesn't allow an argument"},
      {"a prefix given a value", {"--vers=2"}, Action::kUsageError, "option '--version' doesn't allow an argument"},
      {"a prefix longer than the name", {"--helpme"}, Action::kUsageError, "unrecognized option '--helpme'"},
      {"an operand", {"24h"}, Action::kUsageError, "extra operand '24h'"},
      {"the first of two operands", {"a", "b"}, Action::kUsageError, "extra operand 'a'"},
      {"a lone dash is an operand", {"-"}, Action::kUsageError, "extra operand '-'"},
      {"after -- an option is an operand", {"--", "--help"}, Action::kUsageError, "extra operand '--help'"},
      {"an operand before an unknown option", {"a", "-x"}, Action::kUsageError, "unrecognized option '-x'"},
      {"an empty operand", {""}, Action::kUsageError, "extra operand ''"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.action, c.action);
    // Compared for accepted rows as well, so a parser that leaves a message behind while returning
    // kRun, kHelp or kVersion fails here.
    EXPECT_EQ(line.error, c.error);
  }
}

// A refused long option decides the line as a short one does: --help or
// --version after it never turn the refusal into help or version, whatever
// the refusal was (unknown, ambiguous, given a value it does not take).
struct LongRefusal {
  const char* argument;
  std::string error;
};

// The expected text depends on the refused argument alone, so one row serves for whatever follows
// it: seven refusals with six followers make 42 lines, and seven more start with --verify.
const LongRefusal kLongRefusals[] = {
    {"--foo", "unrecognized option '--foo'"},
    {"--foo=1", "unrecognized option '--foo=1'"},
    {"--helpme", "unrecognized option '--helpme'"},
    {"--ver", "option '--ver' is ambiguous; possibilities: '--verify' '--version'"},
    {"--verify=yes", "option '--verify' doesn't allow an argument"},
    {"--help=all", "option '--help' doesn't allow an argument"},
    {"--vers=2", "option '--version' doesn't allow an argument"},
};

TEST(CommandLine, ALongOptionRefusedBeforeHelpOrVersionStaysRefused) {
  for (const LongRefusal& refusal : kLongRefusals) {
    // The abbreviations --he and --vers are here because a prefix that resolves to help or version
    // must be as powerless after a refusal as the full name.
    for (const char* deciding : {"--help", "-h", "--version", "-V", "--he", "--vers"}) {
      SCOPED_TRACE(std::string(refusal.argument) + " " + deciding);
      const CommandLine line = parse({refusal.argument, deciding});
      EXPECT_EQ(line.action, Action::kUsageError);
      EXPECT_EQ(line.error, refusal.error);
    }
    // Behind --verify, the same.
    SCOPED_TRACE(std::string("--verify ") + refusal.argument + " --help");
    // --verify is accepted without ending the scan, so the refusal behind it must still be reached
    // and must still win over the --help at the end.
    const CommandLine line = parse({"--verify", refusal.argument, "--help"});
    EXPECT_EQ(line.action, Action::kUsageError);
    EXPECT_EQ(line.error, refusal.error);
  }
}

TEST(CommandLine, VerifyIsOnlyOnWhenAsked) {
  EXPECT_FALSE(parse({}).verify);
  EXPECT_TRUE(parse({"--verify"}).verify);
  // --veri is the shortest prefix that works: --ver also fits --version and is refused as
  // ambiguous.
  EXPECT_TRUE(parse({"--veri"}).verify);
  EXPECT_TRUE(parse({"--", "--verify"}).action == Action::kUsageError) << "after -- it is an operand";
}

// The need for --verify is judged on the whole line, not at the point where --cpu is read:
// "--cpu=0 --verify" is accepted. A separate value is taken whatever it looks like, so in "--cpu
// --help" the second word is a bad number and not a request for help. A cpu of -1 means the option
// was not given, which keeps it apart from CPU 0.
TEST(CommandLine, CpuTakesANumberAndNeedsVerify) {
  struct Case {
    const char* what;
    std::vector<const char*> arguments;
    std::string error;  // empty: accepted
    int cpu;            // when accepted
  };
  // Starts with the quote that closes the refused value, so a row supplies only the front:
  // "invalid value 'one" plus this gives "invalid value 'one' for '--cpu': a CPU number".
  const std::string number = "' for '--cpu': a CPU number";
  const Case cases[] = {
      {"not given", {"--verify"}, "", -1},
      {"separate argument", {"--verify", "--cpu", "14"}, "", 14},
      {"joined argument, before --verify", {"--cpu=0", "--verify"}, "", 0},
      {"a prefix", {"--verify", "--c", "3"}, "", 3},
      {"the later of two wins", {"--cpu=7", "--verify", "--cpu", "2"}, "", 2},
      {"without --verify", {"--cpu", "3"}, "option '--cpu' needs '--verify'", 0},
      {"without its number", {"--verify", "--cpu"}, "option '--cpu' requires an argument", 0},
      {"a word", {"--verify", "--cpu", "one"}, "invalid value 'one" + number, 0},
      {"empty", {"--verify", "--cpu="}, "invalid value '" + number, 0},
      {"a sign", {"--verify", "--cpu=-1"}, "invalid value '-1" + number, 0},
      {"a number that looks like an option is the value", {"--verify", "--cpu", "--help"},
       "invalid value '--help" + number, 0},
      {"a list is not one CPU", {"--verify", "--cpu=1,2"}, "invalid value '1,2" + number, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.error, c.error);
    // The action follows from the error column: an empty error means the line must run, any other
    // text means a usage error.
    EXPECT_EQ(line.action, c.error.empty() ? Action::kRun : Action::kUsageError);
    // On refused rows the cpu column is only a filler 0, so it is not compared.
    if (c.error.empty()) {
      EXPECT_EQ(line.cpu, c.cpu);
    }
  }
}

// Differs from --cpu in that any non-empty text is a valid value, so "--log-file --help" is
// accepted with a file named --help. An empty name and a missing argument are both refused, but
// with different messages.
TEST(CommandLine, LogFileTakesAFileAndNeedsVerify) {
  struct Case {
    const char* what;
    std::vector<const char*> arguments;
    std::string error;    // empty: accepted
    std::string logFile;  // when accepted
  };
  const Case cases[] = {
      {"separate argument", {"--verify", "--log-file", "r.jsonl"}, "", "r.jsonl"},
      {"joined argument", {"--log-file=r.jsonl", "--verify"}, "", "r.jsonl"},
      {"a prefix", {"--verify", "--log", "r.jsonl"}, "", "r.jsonl"},
      {"an argument that looks like an option", {"--verify", "--log-file", "--help"}, "", "--help"},
      {"without --verify", {"--log-file", "r.jsonl"}, "option '--log-file' needs '--verify'", ""},
      {"without its argument", {"--verify", "--log-file"}, "option '--log-file' requires an argument", ""},
      {"an empty name", {"--verify", "--log-file="}, "option '--log-file' needs a file name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(line.action, c.error.empty() ? Action::kRun : Action::kUsageError);
    if (c.error.empty()) {
      EXPECT_EQ(line.logFile, c.logFile);
    }
  }
  // Since an empty name is refused, an empty logFile on an accepted line can only mean that the
  // option was not given.
  EXPECT_EQ(parse({"--verify"}).logFile, "");
}

struct RateCase {
  const char* what;
  std::vector<const char*> arguments;
  int framesPerSecond;  // -1: refused with `error`
  // 0 when the option was not given; it cannot be mistaken for a rate, since accepted rates start
  // at 1. Not compared on refused rows.
  int focusedFramesPerSecond;
  std::string error;
};

// Neither rate needs --verify. The text is judged as well as its value: 0004 would be 4, within
// the range, yet it is refused.
TEST(CommandLine, FrameRatesTakeAWholeNumberFromOneToSixty) {
  // Begins with the quote that closes the option name, so one ending serves both options; the rows
  // stop right after the name, without a quote of their own.
  const std::string range = "': a whole number of frames from 1 to 60";
  const RateCase cases[] = {
      {"neither: the program's own rate, no focus reports", {}, 0, 0, ""},
      {"a value after =", {"--frames-per-second=4"}, 4, 0, ""},
      {"a value in the next argument", {"--frames-per-second", "4"}, 4, 0, ""},
      {"a unique prefix", {"--fr", "2"}, 2, 0, ""},
      {"both", {"--frames-per-second=2", "--focused-frames-per-second", "60", "--verify"}, 2, 60, ""},
      {"the bounds", {"--frames-per-second=1", "--focused-frames-per-second=60"}, 1, 60, ""},
      {"the later of two wins", {"--frames-per-second=1", "--frames-per-second=5"}, 5, 0, ""},
      {"a value that looks like an option is the value", {"--frames-per-second", "--verify"}, -1, 0,
       "invalid value '--verify' for '--frames-per-second" + range},
      {"zero", {"--frames-per-second=0"}, -1, 0, "invalid value '0' for '--frames-per-second" + range},
      {"above 60", {"--focused-frames-per-second=61"}, -1, 0,
       "invalid value '61' for '--focused-frames-per-second" + range},
      {"a long number is not read as a small one", {"--frames-per-second=0004"}, -1, 0,
       "invalid value '0004' for '--frames-per-second" + range},
      {"empty", {"--frames-per-second="}, -1, 0, "invalid value '' for '--frames-per-second" + range},
      {"a sign", {"--frames-per-second=+4"}, -1, 0, "invalid value '+4' for '--frames-per-second" + range},
      {"a fraction", {"--frames-per-second=2.5"}, -1, 0, "invalid value '2.5' for '--frames-per-second" + range},
      {"missing at the end", {"--verify", "--frames-per-second"}, -1, 0,
       "option '--frames-per-second' requires an argument"},
      {"missing after a prefix", {"--focused"}, -1, 0, "option '--focused-frames-per-second' requires an argument"},
      {"an ambiguous prefix", {"--f=2"}, -1, 0,
       "option '--f=2' is ambiguous; possibilities: '--focused-frames-per-second' '--frames-per-second'"},
      {"the value used up is no operand", {"--frames-per-second", "3", "x"}, -1, 0, "extra operand 'x'"},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandLine line = parse(c.arguments);
    // A refused line has no rates worth checking, so the row ends after its action and message.
    if (c.framesPerSecond < 0) {
      EXPECT_EQ(line.action, Action::kUsageError);
      EXPECT_EQ(line.error, c.error);
      continue;
    }
    EXPECT_EQ(line.action, Action::kRun) << line.error;
    EXPECT_EQ(line.framesPerSecond, c.framesPerSecond);
    EXPECT_EQ(line.focusedFramesPerSecond, c.focusedFramesPerSecond);
  }
}

TEST(CommandLine, UsageErrorPointsToHelp) {
  // The parser's messages carry no program name and no newline; both are added here, along with
  // the pointer to --help. That is why the error columns in the tables hold the bare sentence.
  EXPECT_EQ(usageErrorText("unrecognized option '-x'"),
            "kaldo: unrecognized option '-x'\nTry 'kaldo --help' for more information.\n");
  EXPECT_EQ(kUsageExitStatus, 2);
}

// Every row fits an 80-column terminal, and the parts a reader looks for are there.
TEST(CommandLine, HelpAndVersionTexts) {
  const std::string help = helpText();
  EXPECT_TRUE(help.starts_with("Usage: kaldo [OPTION]...\n"));
  // Looks for fragments, so the wording around them can change freely. The blanks in " 2 " keep
  // the exit status from being matched by a 2 inside a longer number such as 128.
  for (const char* part : {"-h, --help", "-V, --version", "--frames-per-second=N", "--focused-frames-per-second=N",
                           "F10", "Exit status:", " 2 ", "128+N", "F10 and then 1"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  const std::string version = versionText();
  // The newline right after the version makes sure that nothing else stands on the first row.
  EXPECT_TRUE(version.starts_with("kaldo " KALDO_VERSION "\n"));
  EXPECT_NE(version.find("Copyright (c) 2026 The kaldo developers\n"), std::string::npos);
  EXPECT_NE(version.find("MIT"), std::string::npos);
  EXPECT_NE(version.find("NO WARRANTY"), std::string::npos);
  for (const std::string& text : {help, version}) {
    // The walk below depends on this final newline: with it, each search finds a row end and begin
    // finishes exactly at text.size(). Without it the last search would give npos, and npos + 1
    // wraps round to 0.
    EXPECT_EQ(text.back(), '\n');
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t end = text.find('\n', begin);
      // The newline itself is not counted: a row starting at 0 with its newline at 80 is 80
      // characters long and passes, one with it at 81 fails. Lengths are in bytes, which equal
      // columns only for plain ASCII text.
      EXPECT_LE(end - begin, 80u) << text.substr(begin, end - begin);
      begin = end + 1;
    }
  }
}

}  // namespace
}  // namespace kaldo
