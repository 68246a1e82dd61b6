// Print spoolers that misbehave, to stand first on PATH as `lp`. Each writes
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
};

inline const char* nameOf(FakeSpooler kind) {
  switch (kind) {
    case FakeSpooler::KeepsUp: return "KeepsUp";
    case FakeSpooler::Slow: return "Slow";
    case FakeSpooler::NeverReads: return "NeverReads";
    case FakeSpooler::ExitsAtOnce: return "ExitsAtOnce";
    case FakeSpooler::Missing: return "Missing";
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
  }
  return {};
}

}  // namespace kaldo
