// The shared main routine of the monitors; see monitor_main.h.
#include "runtime/monitor_main.h"

#include <mutex>
#include <string>

#include "common/fatal_error.h"
#include "display/sdl_host.h"
#include "link/serial_link.h"
#include "link/settings.h"
#include "runtime/fatal_report.h"
#include "runtime/host_choice.h"
#include "runtime/periodic_tick.h"
#include "runtime/stop_signals.h"

namespace monitor {
namespace {

// The signal watcher starts before the window exists; its wakes reach the host only while the
// host is alive.
class WakeRelay {
 public:
  void Attach(LoopHost* host) {
    std::lock_guard lock(mutex_);
    host_ = host;
  }
  void Wake() {
    std::lock_guard lock(mutex_);
    if (host_) host_->Wake();
  }

 private:
  std::mutex mutex_;
  LoopHost* host_ = nullptr;
};

// The one place that decides what a program shows itself on. Today that is the window alone; a
// host that takes over when no graphical display can be had is the choice's fallback.
std::unique_ptr<MonitorHost> ChooseHost(std::string_view windowTitle) {
  return std::make_unique<HostChoice>(std::make_unique<SdlHost>(std::string(windowTitle)),
                                      HostChoice::Fallback{});
}

int RunWithDevices(std::string_view moduleName, const MonitorProgramFactory& makeProgram,
                   const StopSignals& stop, WakeRelay& relay) {
  std::unique_ptr<MonitorHost> host = ChooseHost(moduleName);
  relay.Attach(host.get());
  struct Detach {
    WakeRelay& relay;
    ~Detach() { relay.Attach(nullptr); }
  } detach{relay};

  SerialLink link([&host] { host->Wake(); }, moduleName);
  PeriodicTick tick([&host] { host->Wake(); });
  SettingsFile settingsFile;
  return RunProgram(moduleName, makeProgram, {*host, settingsFile, link, tick, stop});
}

}  // namespace

int RunMonitor(std::string_view moduleName, const MonitorProgramFactory& makeProgram) {
  WakeRelay relay;
  StopSignals stop([&relay] { relay.Wake(); });
  int status = kExitStatusAfterReport;
  // Only a failure while the devices are being built reaches this report; the surface is not open.
  ReportingFailures([&] { status = RunWithDevices(moduleName, makeProgram, stop, relay); },
                    [&](const FatalError& failure) {
                      status = kExitStatusAfterReport;
                      ReportFatalError(failure.Message(), failure.Detail(),
                                       {moduleName, nullptr, {}, {}, stop.Descriptor()});
                    });
  return status;
}

}  // namespace monitor
