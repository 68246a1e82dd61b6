// Print spoolers that misbehave or look at what they were given, to stand
// first on PATH as `lp`. Each writes
// its process id to $KALDO_FAKE_LP_DIR/pid and what it receives to
// $KALDO_FAKE_LP_DIR/job, so a test can see both the job and whether the
// spooler is still there.
#pragma once

#include <string>

namespace kaldo {

enum class FakeSpooler {
  KeepsUp,     // reads everything at once
  Slow,        // reads 10 KB a second
  NeverReads,  // reads nothing; ends once its input has no writer left
  ExitsAtOnce, // ends before reading anything
  Missing,     // no `lp` at all
  LateReader,  // reads nothing for its first second, then everything
  Inspector,   // keeps up, and writes what it inherited to $KALDO_FAKE_LP_DIR/status
};

inline const char* nameOf(FakeSpooler kind) {
  switch (kind) {
    case FakeSpooler::KeepsUp: return "KeepsUp";
    case FakeSpooler::Slow: return "Slow";
    case FakeSpooler::NeverReads: return "NeverReads";
    case FakeSpooler::ExitsAtOnce: return "ExitsAtOnce";
    case FakeSpooler::Missing: return "Missing";
    case FakeSpooler::LateReader: return "LateReader";
    case FakeSpooler::Inspector: return "Inspector";
  }
  return "?";
}

// The script's text, empty for Missing.
inline std::string fakeSpoolerScript(FakeSpooler kind) {
  const std::string head =
      "#!/usr/bin/python3\n"
      "import os, select, sys, time\n"
      "d = os.environ['KALDO_FAKE_LP_DIR']\n"
      "open(d + '/pid', 'w').write(str(os.getpid()))\n"
      "job = open(d + '/job', 'wb', buffering=0)\n";
  switch (kind) {
    case FakeSpooler::KeepsUp:
      return head + "while True:\n    b = os.read(0, 65536)\n    if not b: break\n    job.write(b)\n";
    case FakeSpooler::Slow:
      return head + "while True:\n    b = os.read(0, 1024)\n    if not b: break\n    job.write(b)\n    time.sleep(0.1)\n";
    case FakeSpooler::NeverReads:
      return head +
             "p = select.poll()\np.register(0, select.POLLHUP)\n"
             "while not any(e & select.POLLHUP for _, e in p.poll()):\n    time.sleep(0.05)\n";
    case FakeSpooler::ExitsAtOnce:
      return head + "sys.exit(0)\n";
    case FakeSpooler::Missing:
      return {};
    case FakeSpooler::LateReader:
      return head + "time.sleep(1)\nwhile True:\n    b = os.read(0, 65536)\n    if not b: break\n    job.write(b)\n";
    case FakeSpooler::Inspector:
      // A shell, not Python, which ignores SIGPIPE itself: the signal mask,
      // the ignored signals and the process group as the spooler got them.
      return "#!/bin/sh\n"
             "PATH=/usr/bin:/bin\n"
             "d=\"$KALDO_FAKE_LP_DIR\"\n"
             "echo $$ >\"$d/pid\"\n"
             // Builtins only: a shell that waits for a child of its own blocks signals meanwhile.
             "while read -r key value; do case $key in SigBlk:|SigIgn:) echo \"$key $value\";; esac; "
             "done </proc/$$/status >\"$d/status.tmp\"\n"
             "read -r stat </proc/$$/stat; set -- $stat\n"
             "echo \"Pid: $$\" >>\"$d/status.tmp\"; echo \"Pgid: $5\" >>\"$d/status.tmp\"\n"
             "mv \"$d/status.tmp\" \"$d/status\"\n"
             "exec cat >\"$d/job\"\n";
  }
  return {};
}

}  // namespace kaldo
