// Quillet's main routine: wires the core to the real window, serial port, tick, settings file and
// log file, runs the loop until ESC or a stop signal, and sends every failure to the fatal error
// report.
#include <exception>
#include <mutex>
#include <new>
#include <string_view>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "display/sdl_host.h"
#include "link/serial_link.h"
#include "link/settings.h"
#include "quillet/log.h"
#include "quillet/quillet.h"
#include "runtime/fatal_report.h"
#include "runtime/main_loop.h"
#include "runtime/periodic_tick.h"
#include "runtime/stop_signals.h"

namespace {

// Failures that are no FatalError still end the program through the report, with these texts.
constexpr std::string_view kOutOfMemory = "Out of memory";
constexpr std::string_view kInternalError = "Internal error";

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

int RunQuillet(monitor::StopSignals& stop, WakeRelay& relay) {
  using namespace monitor;
  SdlHost host{std::string(kQuilletModuleName)};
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
  LogFile logFile;
  Quillet q({surface, settingsFile, link, tick, logFile});

  const auto report = [&](std::string_view message) {
    ReportFatalError(message, {kQuilletModuleName, &surface, [&q] { CloseQuilletFiles(q); },
                               [&surface] { return surface.ReadKey(); }});
  };
  try {
    StartQuillet(q);
    RunMainLoop([&q] { return RunQuilletPass(q); }, host, stop);
    EndQuillet(q);
  } catch (const FatalError& e) {
    report(e.Message());
  } catch (const std::bad_alloc&) {
    report(kOutOfMemory);
  } catch (const std::exception&) {
    report(kInternalError);
  }
  return 0;
}

}  // namespace

int main() {
  WakeRelay relay;
  monitor::StopSignals stop([&relay] { relay.Wake(); });
  try {
    return RunQuillet(stop, relay);
  } catch (const monitor::FatalError& e) {
    // Only a failure while the devices are being built lands here; the surface is not open.
    monitor::ReportFatalError(e.Message(), {monitor::kQuilletModuleName, nullptr, {}, {}});
  } catch (const std::bad_alloc&) {
    monitor::ReportFatalError(kOutOfMemory, {monitor::kQuilletModuleName, nullptr, {}, {}});
  } catch (const std::exception&) {
    monitor::ReportFatalError(kInternalError, {monitor::kQuilletModuleName, nullptr, {}, {}});
  }
  return 0;
}
