// Tessel's main routine: its module state on the shared monitor main routine.
#include <memory>

#include "runtime/monitor_main.h"
#include "tessel/tessel.h"

namespace {

using namespace monitor;

// Adapts the Tessel state and its free functions to the shared monitor main routine, which starts
// them, runs their passes and ends them through the overrides.
class TesselProgram : public MonitorProgram {
 public:
  // The braces fill TesselDevices by position, so this order must follow its fields.
  explicit TesselProgram(MonitorDevices& d)
      : tessel_({d.surface, d.settingsSource, d.link, d.ticker}) {}

  void Start() override { StartTessel(tessel_); }
  PassOutcome Pass() override { return RunTesselPass(tessel_); }
  void End() override { EndTessel(tessel_); }
  void CloseOpenFiles() override { CloseTesselFiles(tessel_); }

 private:
  Tessel tessel_;
};

constexpr ProgramDescription kDescription{
    "tessel", "A text status monitor for the HP Z3815A GPS frequency and time reference.", false};

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  int status = 0;
  // When ShouldRun says no, its status becomes the exit code and no device is touched here.
  if (!ShouldRun(argc, argv, kDescription, line, status)) return status;
  return RunMonitor(
      kTesselModuleName,
      [](MonitorDevices& devices) { return std::make_unique<TesselProgram>(devices); }, line.host);
}
