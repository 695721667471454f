// The shared main routine of the monitors; see monitor_main.h.
#include "runtime/monitor_main.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include <unistd.h>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "display/sdl_host.h"
#include "display/terminal_host.h"
#include "link/serial_link.h"
#include "link/settings.h"
#include "runtime/fatal_report.h"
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

// The window or the text terminal, as asked; asked for neither, the terminal takes over when the
// window cannot be opened and standard output is a terminal.
class ChosenHost : public DisplayHost, public LoopHost {
 public:
  ChosenHost(std::string_view moduleName, HostRequest request)
      : window_(std::string(moduleName)), terminal_(std::string(moduleName)), request_(request) {
    if (request == HostRequest::kTerminal) woken_.store(&terminal_);
  }

  void AttachSurface(const DisplaySurface* surface) {
    window_.AttachSurface(surface);
    terminal_.AttachSurface(surface);
  }

  void Open() override {
    if (request_ == HostRequest::kTerminal) {
      Use(terminal_);
      return;
    }
    try {
      Use(window_);
    } catch (const NoGraphicalDisplay&) {
      if (request_ == HostRequest::kWindow || isatty(STDOUT_FILENO) != 1) throw;
      Use(terminal_);
    }
  }
  void Close(bool clearConsole) override { display_->Close(clearConsole); }
  void ClearConsole() override { display_->ClearConsole(); }
  std::string ReadKey() override { return display_->ReadKey(); }
  void Bell() override { display_->Bell(); }
  // Any thread. A wake before the choice is made needs no one: the loop has not started.
  void Wake() override { woken_.load(std::memory_order_acquire)->Wake(); }
  void Idle() override { loop_->Idle(); }
  void AfterBusyPass() override { loop_->AfterBusyPass(); }

 private:
  template <typename Host>
  void Use(Host& host) {
    woken_.store(&host, std::memory_order_release);
    host.Open();
    display_ = &host;
    loop_ = &host;
  }

  SdlHost window_;
  TerminalHost terminal_;
  HostRequest request_;
  DisplayHost* display_ = &window_;
  LoopHost* loop_ = &window_;
  std::atomic<LoopHost*> woken_{&window_};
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

void RunWithDevices(std::string_view moduleName, const MonitorProgramFactory& makeProgram,
                    HostRequest request, const StopSignals& stop, WakeRelay& relay) {
  ChosenHost host(moduleName, request);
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

int RunMonitor(std::string_view moduleName, const MonitorProgramFactory& makeProgram,
               HostRequest request) {
  WakeRelay relay;
  StopSignals stop([&relay] { relay.Wake(); });
  // Only a failure while the devices are being built reaches this report; the surface is not open.
  ReportingFailures([&] { RunWithDevices(moduleName, makeProgram, request, stop, relay); },
                    [&](std::string_view message) {
                      ReportFatalError(message, {moduleName, nullptr, {}, {}});
                    });
  return 0;
}

}  // namespace monitor
