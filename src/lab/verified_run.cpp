#include "lab/verified_run.h"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "lab/cpu_placement.h"
#include "lab/cpu_topology.h"
#include "lab/health_watch_posix.h"
#include "lab/machine_description.h"
#include "lab/machine_posix.h"
#include "lab/record_clock.h"
#include "lab/record_log.h"
#include "lab/run_records.h"
#include "lab/syslog_sink_posix.h"
#include "lab/verifier.h"

namespace kaldo {

VerifiedRun startVerifiedRun(const VerifiedRunSettings& given) {
  const int cpu = given.cpu;
  // Static: the run ends the process from within the driver, and every record
  // and check lives until then.
  static SyslogSink sink;
  static const Machine machine = [&] {
    Machine m = Machine::current();
    if (cpu >= 0) m.cpu = cpu;  // the run's thread will be pinned there
    return m;
  }();
  static HealthWatch health(SystemPaths::real(), machine.cpu);
  std::vector<RecordSink*> sinks{&sink};
  if (given.logFile) sinks.push_back(given.logFile);
  static RecordLog log(sinks, RecordLog::Options{std::chrono::milliseconds(1000), &health});
  static SystemRecordClock recordClock;
  RunRecords::Settings settings;
  // The checks' fields of the start record are the verifier's to set.
  settings.logFile = given.logFilePath;
  settings.description = readMachineDescription(SystemPaths::real());
  settings.health = &health;
  settings.pid = static_cast<long>(getpid());
  static RunRecords records(log, recordClock, machine, std::move(settings));
  static ThreadPlacement runPlacement, checkPlacement;
  Verifier::Settings checks;
  checks.topology = CpuTopology::read(SystemPaths::real(), given.allowed);
  checks.runCpu = cpu >= 0 ? cpu : machine.cpu;
  checks.runPlacement = &runPlacement;
  checks.checkPlacement = &checkPlacement;
  static Verifier verifier(records, std::move(checks));
  return VerifiedRun{&verifier, &verifier};
}

}  // namespace kaldo
