// Tessel's main routine: wires the core to the real window, serial port, tick and settings file,
// runs the loop until ESC or a stop signal, and sends every failure to the fatal error report.
#include <mutex>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "display/sdl_host.h"
#include "link/serial_link.h"
#include "link/settings.h"
#include "runtime/fatal_report.h"
#include "runtime/main_loop.h"
#include "runtime/periodic_tick.h"
#include "runtime/stop_signals.h"
#include "tessel/tessel.h"

namespace {

// The signal watcher starts before the window exists; its wakes reach the host only while the
// host is alive.
class WakeRelay {
 public:
  void Attach(monitor::LoopHost* host) {
    std::lock_guard lock(mutex_);
    host_ = host;
  }
  void Wake() {
    std::lock_guard lock(mutex_);
    if (host_) host_->Wake();
  }

 private:
  std::mutex mutex_;
  monitor::LoopHost* host_ = nullptr;
};

int RunTessel(monitor::StopSignals& stop, WakeRelay& relay) {
  using namespace monitor;
  SdlHost host{std::string(kTesselModuleName)};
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
  Tessel tessel({surface, settingsFile, link, tick});
  try {
    StartTessel(tessel);
    RunMainLoop([&tessel] { return RunTesselPass(tessel); }, host, stop);
    EndTessel(tessel);
  } catch (const FatalError& e) {
    ReportFatalError(e.Message(),
                     {kTesselModuleName, &surface, [&tessel] { CloseTesselFiles(tessel); },
                      [&host] { return host.ReadKey(); }});
  }
  return 0;
}

}  // namespace

int main() {
  WakeRelay relay;
  monitor::StopSignals stop([&relay] { relay.Wake(); });
  try {
    return RunTessel(stop, relay);
  } catch (const monitor::FatalError& e) {
    // Only a failure while the devices are being built lands here; the surface is not open.
    monitor::ReportFatalError(e.Message(), {monitor::kTesselModuleName, nullptr, {}, {}});
  }
  return 0;
}
