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
  explicit QuilletProgram(MonitorDevices& d)
      : quillet_({d.surface, d.settingsSource, d.link, d.ticker, logFile_}) {}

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
  HostRequest host = HostRequest::kAutomatic;
  int status = 0;
  if (!ShouldRun(argc, argv, kDescription, host, status)) return status;
  return RunMonitor(
      kQuilletModuleName,
      [](MonitorDevices& devices) { return std::make_unique<QuilletProgram>(devices); }, host);
}
