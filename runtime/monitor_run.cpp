// A program's run on its devices; see monitor_run.h.
#include "runtime/monitor_run.h"

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "host/monitor_host.h"
#include "link/settings.h"
#include "runtime/fatal_report.h"
#include "runtime/loop_deadlines.h"
#include "runtime/poll_interval.h"
#include "runtime/stop_signals.h"

namespace monitor {
namespace {

// Failures that are no FatalError still end the program through the report, with these texts.
constexpr std::string_view kOutOfMemory = "Out of memory";
constexpr std::string_view kInternalError = "Internal error";

// The host as start-up sees it: no window is opened once a stop has been requested, and a stop
// while it opens (perhaps waiting on a display server that does not answer) ends the program at
// once; nothing is open yet then that the ending would have to close. A host whose opening is
// bounded (the terminal, which sets raw mode) opens with stops taken as requests.
class StartupHost : public DisplayHost {
 public:
  StartupHost(MonitorHost& host, const StopSignals& stop) : host_(host), stop_(stop) {}
  void Open() override {
    if (!host_.OpenMayHang()) {
      stop_.ThrowIfRequested();
      host_.Open();
      return;
    }
    stop_.EndAtOnce(true);
    struct Off {
      const StopSignals& stop;
      ~Off() { stop.EndAtOnce(false); }
    } off{stop_};
    host_.Open();
  }
  void Close(bool clearConsole) override { host_.Close(clearConsole); }
  void ClearConsole() override { host_.ClearConsole(); }
  std::string ReadKey() override { return host_.ReadKey(); }
  void Bell() override { host_.Bell(); }

 private:
  MonitorHost& host_;
  const StopSignals& stop_;
};

// The settings as start-up reads them: not read, and the port not opened after them, once a stop
// has been requested; what was read is kept to say where an item stands.
class StartupSettings : public SettingsSource {
 public:
  StartupSettings(SettingsSource& source, const StopSignals& stop) : source_(source), stop_(stop) {}
  Settings ReadSettings(int itemCount) override {
    stop_.ThrowIfRequested();
    read_ = source_.ReadSettings(itemCount);
    stop_.ThrowIfRequested();
    return *read_;
  }
  // The detail of a failure, with the file and line of the item it is about.
  std::string DetailOf(const FatalError& failure) const {
    const auto* valueError = dynamic_cast<const SettingsValueError*>(&failure);
    if (valueError == nullptr || failure.Detail().empty()) return failure.Detail();
    const Settings read = read_.value_or(Settings{});
    std::string detail = failure.Detail();
    // Its value 0 says nothing about what the user wrote there.
    if (valueError->Item() == SettingsItem::kUpdateRate && !read.updateRateIsNumber) {
      detail = NotANumberDetail(ShownValue(read.updateRateField));
    }
    return WhereInSettingsFile(read, valueError->Item()) + ": " + detail;
  }

 private:
  SettingsSource& source_;
  const StopSignals& stop_;
  std::optional<Settings> read_;
};

}  // namespace

void ReportingFailures(const std::function<void()>& action,
                       const std::function<void(const FatalError& failure)>& report) {
  try {
    action();
  } catch (const FatalError& e) {
    report(e);
  } catch (const std::bad_alloc&) {
    report(FatalError(kOutOfMemory));
  } catch (const std::exception& e) {
    report(FatalError(kInternalError, e.what()));
  }
}

int RunProgram(std::string_view moduleName, const MonitorProgramFactory& makeProgram,
               const MonitorPlatform& platform) {
  StartupHost startupHost(platform.host, platform.stop);
  DisplaySurface surface(startupHost);
  platform.host.AttachSurface(&surface);
  StartupSettings settings(platform.settingsSource, platform.stop);
  MonitorDevices devices{surface, settings, platform.link, platform.ticker};
  std::unique_ptr<MonitorProgram> program = makeProgram(devices);

  int status = kExitStatusNormal;
  ReportingFailures(
      [&] {
        try {
          program->Start();
        } catch (const StopRequested&) {
          // Ended as ESC ends it, as far as start-up had come.
          program->CloseOpenFiles();
          if (surface.IsOpen()) surface.CloseDisplay();
          return;
        }
        LoopDeadlines deadlines;
        for (LoopDeadline* deadline : platform.deadlines)
          deadlines.Add(*deadline);
        ServiceNotice* service = platform.service;
        if (service != nullptr) service->Ready();
        RunMainLoop(
            [&] {
              if (service != nullptr) service->PassTurned();
              return program->Pass();
            },
            platform.host, platform.stop, deadlines);
        if (service != nullptr) service->Stopping();
        program->End();
      },
      [&](const FatalError& failure) {
        status = kExitStatusAfterReport;
        ReportFatalError(failure.Message(), settings.DetailOf(failure),
                         {moduleName, &surface, [&] { program->CloseOpenFiles(); },
                          [&surface] { return surface.ReadKey(); }, platform.stop.Descriptor(),
                          platform.host.MayWaitForKey()});
      });
  return status;
}

}  // namespace monitor
