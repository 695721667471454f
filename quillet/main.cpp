// Quillet's main routine: its own pieces (the log file, the module state and the watch over the
// receiver: events, metrics, record log) on the shared monitor main routine.
#include <memory>
#include <string>

#include "quillet/log.h"
#include "quillet/quillet.h"
#include "quillet/watch.h"
#include "runtime/monitor_main.h"

namespace {

using namespace monitor;

// Turns the command line into watch options and hands RunMonitor a factory that builds the program
// object on the devices it is given. That object forwards the start, each pass and the end to the
// module's functions and publishes the figures after the start and after each pass. An address
// that cannot be parsed ends the run before any device is touched here.
constexpr double kSecondsPerNanosecond = 1e-9;

class QuilletProgram : public MonitorProgram {
 public:
  // The module state gets link_ and watchedLog_, not d.link and logFile_, so that its traffic and
  // log writes go through the wrappers tied to watch_.
  QuilletProgram(MonitorDevices& d, EarlierLog earlierLog, const WatchOptions& options)
      : link_(d.link),
        watch_(options, link_),
        logFile_(earlierLog),
        watchedLog_(logFile_, watch_),
        quillet_({d.surface, d.settingsSource, link_, d.ticker, watchedLog_}) {
    quillet_.observer = &watch_;
  }

  void Start() override {
    StartQuillet(quillet_);
    watch_.Publish(quillet_);
  }
  PassOutcome Pass() override {
    const PassOutcome outcome = RunQuilletPass(quillet_);
    watch_.Publish(quillet_);
    return outcome;
  }
  void End() override { EndQuillet(quillet_); }
  void CloseOpenFiles() override { CloseQuilletFiles(quillet_); }

 private:
  // In the order the module state needs them.
  CountingLink link_;
  QuilletWatch watch_;
  LogFile logFile_;
  WatchedLogSink watchedLog_;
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
  WatchOptions options;
  options.eventProgram = line.eventProgram;
  // 500 ns becomes 5e-7 s; without the option the limit stays unset.
  if (line.ppsLimitNanoseconds)
    options.ppsLimitSeconds = *line.ppsLimitNanoseconds * kSecondsPerNanosecond;
  options.recordsPath = line.recordsPath;
  if (!line.metricsAddress.empty()) {
    MetricsAddress address;
    std::string problem;
    if (!ParseMetricsAddress(line.metricsAddress, address, problem)) {
      return ReportBadUsage(kDescription, "--metrics " + problem);
    }
    options.metrics = address;
  }
  return RunMonitor(
      kQuilletModuleName,
      [earlierLog, &options](MonitorDevices& devices) {
        return std::make_unique<QuilletProgram>(devices, earlierLog, options);
      },
      line.host);
}
