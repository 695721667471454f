// The shared main routine of the monitors; see monitor_main.h.
#include "runtime/monitor_main.h"

#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "display/sdl_host.h"
#include "link/serial_link.h"
#include "link/settings.h"
#include "runtime/fatal_report.h"
#include "runtime/host_choice.h"
#include "runtime/periodic_tick.h"
#include "runtime/stop_signals.h"

namespace monitor {
namespace {

// Failures that are no FatalError still end the program through the report, with these texts.
constexpr std::string_view kOutOfMemory = "Out of memory";
constexpr std::string_view kInternalError = "Internal error";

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

// Runs action; a failure of any kind goes to report with its message.
void ReportingFailures(const std::function<void()>& action,
                       const std::function<void(std::string_view)>& report) {
  try {
    action();
  } catch (const FatalError& e) {
    report(e.Message());
  } catch (const std::bad_alloc&) {
    report(kOutOfMemory);
  } catch (const std::exception&) {
    report(kInternalError);
  }
}

// The one place that decides what a program shows itself on. Today that is the window alone; a
// host that takes over when no graphical display can be had is the choice's fallback.
std::unique_ptr<MonitorHost> ChooseHost(std::string_view windowTitle) {
  return std::make_unique<HostChoice>(std::make_unique<SdlHost>(std::string(windowTitle)),
                                      HostChoice::Fallback{});
}

void RunWithDevices(std::string_view moduleName, const MonitorProgramFactory& makeProgram,
                    const StopSignals& stop, WakeRelay& relay) {
  std::unique_ptr<MonitorHost> chosenHost = ChooseHost(moduleName);
  MonitorHost& host = *chosenHost;
  relay.Attach(&host);
  struct Detach {
    WakeRelay& relay;
    ~Detach() { relay.Attach(nullptr); }
  } detach{relay};

  DisplaySurface surface(host);
  host.AttachSurface(&surface);
  SerialLink link([&host] { host.Wake(); });
  PeriodicTick tick([&host] { host.Wake(); });
  SettingsFile settingsFile;
  MonitorDevices devices{surface, settingsFile, link, tick};
  std::unique_ptr<MonitorProgram> program = makeProgram(devices);

  ReportingFailures(
      [&] {
        program->Start();
        RunMainLoop([&] { return program->Pass(); }, host, stop);
        program->End();
      },
      [&](std::string_view message) {
        ReportFatalError(message, {moduleName, &surface, [&] { program->CloseOpenFiles(); },
                                   [&surface] { return surface.ReadKey(); }});
      });
}

}  // namespace

int RunMonitor(std::string_view moduleName, const MonitorProgramFactory& makeProgram) {
  WakeRelay relay;
  StopSignals stop([&relay] { relay.Wake(); });
  // Only a failure while the devices are being built reaches this report; the surface is not open.
  ReportingFailures([&] { RunWithDevices(moduleName, makeProgram, stop, relay); },
                    [&](std::string_view message) {
                      ReportFatalError(message, {moduleName, nullptr, {}, {}});
                    });
  return 0;
}

}  // namespace monitor
