// The shared main routine of the monitors; see monitor_main.h.
#include "runtime/monitor_main.h"

#include <mutex>
#include <string>

#include <unistd.h>

#include "common/fatal_error.h"
#include "host/headless_host.h"
#include "link/serial_link.h"
#include "link/settings.h"
#include "runtime/fatal_report.h"
#include "runtime/host_choice.h"
#include "runtime/periodic_tick.h"
#include "runtime/stop_signals.h"
#include "runtime/systemd_notifier.h"
#include "terminal/terminal_host.h"
#include "window/sdl_host.h"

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

// The loop's sleep watches the port, and the main thread takes the bytes itself when they come.
class PortWatch final : public LoopWatch {
 public:
  explicit PortWatch(SerialLink& link) : link_(link) {}
  int Descriptor() override { return link_.ArrivalDescriptor(); }
  void Sleeping() override { link_.LoopSleeping(); }
  bool Awake(bool watched, bool readable) override { return link_.LoopAwake(watched, readable); }

 private:
  SerialLink& link_;
};

// The one place that decides what a program shows itself on: the terminal or no screen at all
// when asked for it; the window when asked for it, or when nothing is asked, with the terminal
// taking over when no graphical display can be opened and standard output is a terminal (SSH
// without X forwarding, the Linux console, tmux).
std::unique_ptr<MonitorHost> ChooseHost(std::string_view moduleName, HostRequest request,
                                        const StopSignals& stop) {
  const std::string name(moduleName);
  const int stopDescriptor = stop.Descriptor();
  if (request == HostRequest::kTerminal) {
    return std::make_unique<TerminalHost>(name, stopDescriptor);
  }
  if (request == HostRequest::kHeadless) return std::make_unique<HeadlessHost>();
  HostChoice::Fallback fallback;
  if (request == HostRequest::kAutomatic && isatty(STDOUT_FILENO) == 1) {
    // The window's opening ended at once on a stop; the terminal's must not, once it sets raw mode.
    fallback = [name, stopDescriptor, &stop] {
      stop.EndAtOnce(false);
      return std::make_unique<TerminalHost>(name, stopDescriptor);
    };
  }
  return std::make_unique<HostChoice>(std::make_unique<SdlHost>(name), std::move(fallback));
}

int RunWithDevices(std::string_view moduleName, const MonitorProgramFactory& makeProgram,
                   HostRequest request, const StopSignals& stop, WakeRelay& relay) {
  std::unique_ptr<MonitorHost> host = ChooseHost(moduleName, request, stop);
  relay.Attach(host.get());
  struct Detach {
    WakeRelay& relay;
    ~Detach() { relay.Attach(nullptr); }
  } detach{relay};

  SerialLink link([&host] { host->Wake(); }, moduleName);
  PortWatch watch(link);
  host->SetWatch(&watch);
  struct Unwatch {
    LoopHost& host;
    ~Unwatch() { host.SetWatch(nullptr); }
  } unwatch{*host};
  PeriodicTick tick;
  SettingsFile settingsFile;
  SystemdNotifier service([&host] { host->Wake(); });
  return RunProgram(moduleName, makeProgram,
                    {*host, settingsFile, link, tick, stop, &service, {&tick}});
}

}  // namespace

int RunMonitor(std::string_view moduleName, const MonitorProgramFactory& makeProgram,
               HostRequest request) {
  WakeRelay relay;
  StopSignals stop([&relay] { relay.Wake(); });
  int status = kExitStatusAfterReport;
  // Only a failure while the devices are being built reaches this report; the surface is not open.
  ReportingFailures(
      [&] { status = RunWithDevices(moduleName, makeProgram, request, stop, relay); },
      [&](const FatalError& failure) {
        status = kExitStatusAfterReport;
        ReportFatalError(
            failure.Message(), failure.Detail(),
            {moduleName, nullptr, {}, {}, stop.Descriptor(), request != HostRequest::kHeadless});
      });
  return status;
}

}  // namespace monitor
