// Quillet's main routine: its own pieces (the log file and the module state) on the shared
// monitor main routine.
#include <memory>

#include "quillet/log.h"
#include "quillet/quillet.h"
#include "runtime/monitor_main.h"

namespace {

using namespace monitor;

class QuilletProgram : public MonitorProgram {
 public:
  QuilletProgram(MonitorDevices& d, EarlierLog earlierLog)
      : logFile_(earlierLog), quillet_({d.surface, d.settingsSource, d.link, d.ticker, logFile_}) {}

  void Start() override { StartQuillet(quillet_); }
  PassOutcome Pass() override { return RunQuilletPass(quillet_); }
  void End() override { EndQuillet(quillet_); }
  void CloseOpenFiles() override { CloseQuilletFiles(quillet_); }

 private:
  LogFile logFile_;  // declared first: the module state holds it
  Quillet quillet_;
};

constexpr ProgramDescription kDescription{
    "quillet", "A graphical status monitor for the HP Z3815A GPS frequency and time reference.",
    true};

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  int status = 0;
  if (!ShouldRun(argc, argv, kDescription, line, status)) return status;
  const EarlierLog earlierLog = line.appendLog ? EarlierLog::kAppend : EarlierLog::kReplace;
  return RunMonitor(
      kQuilletModuleName,
      [earlierLog](MonitorDevices& devices) {
        return std::make_unique<QuilletProgram>(devices, earlierLog);
      },
      line.host);
}
