// kaldo --verify set up beside the described program: the system log and the
// result file, the machine's description and health, the records, the checks'
// CPUs and the verifier, made once before the run starts and kept for the
// life of the process. The driver reaches them through its one observer and
// the terminal's ways out through its end listener; the plain program makes
// none of them. Called once, on the main thread, before the driver runs.
#pragma once

#include <string>
#include <vector>

#include "lab/log_file_sink_posix.h"
#include "platform/program_end_listener.h"
#include "run/run_observer.h"

namespace kaldo {

struct VerifiedRun {
  RunObserver* observer;
  ProgramEndListener* endListener;
};

struct VerifiedRunSettings {
  int cpu = -1;               // the CPU the run's thread is pinned to (--cpu), or -1
  std::vector<int> allowed;   // the CPUs the process may use
  LogFileSink* logFile = nullptr;  // the open result file (--log-file), or null
  std::string logFilePath;    // its name, for the start record
};

VerifiedRun startVerifiedRun(const VerifiedRunSettings& given);

}  // namespace kaldo
