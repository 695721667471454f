// A program's whole run on the devices it is given: start-up, loop until ESC or a stop signal,
// the ending, and every failure sent to the fatal error report. The exit status says which.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/main_loop.h"

namespace monitor {

class DisplaySurface;
class FatalError;
class Link;
class LoopDeadline;
class MonitorHost;
class SettingsSource;
class StopSignals;
class Ticker;

inline constexpr int kExitStatusNormal = 0;       // ESC, a closed window, a stop signal
inline constexpr int kExitStatusAfterReport = 1;  // the fatal error report

struct MonitorDevices {
  DisplaySurface& surface;
  SettingsSource& settingsSource;
  Link& link;
  Ticker& ticker;
};

class MonitorProgram {
 public:
  virtual ~MonitorProgram() = default;
  virtual void Start() = 0;
  virtual PassOutcome Pass() = 0;
  // ESC or a stop signal.
  virtual void End() = 0;
  // For the fatal error report and a stop during start-up: close the link, write out the log;
  // must not throw twice.
  virtual void CloseOpenFiles() = 0;
};

// What a run tells the service manager that started it (systemd); every call is cheap and never
// fails.
class ServiceNotice {
 public:
  virtual ~ServiceNotice() = default;
  // Start-up is done: the window or terminal open, the port open, the log created.
  virtual void Ready() = 0;
  // The main loop is about to run a pass: proof that it still turns.
  virtual void PassTurned() = 0;
  // The program is ending the way ESC ends it.
  virtual void Stopping() = 0;
};

using MonitorProgramFactory = std::function<std::unique_ptr<MonitorProgram>(MonitorDevices&)>;

// What a run takes from the platform; the surface is made over the host by the run itself.
struct MonitorPlatform {
  MonitorHost& host;
  SettingsSource& settingsSource;
  Link& link;
  Ticker& ticker;
  const StopSignals& stop;
  ServiceNotice* service = nullptr;  // none in tests
  // What the main loop's wait must end for besides the host's own events (the real tick).
  std::vector<LoopDeadline*> deadlines{};
};

// Runs the program made by makeProgram and returns its exit status. A stop signal during start-up
// ends it before its next step (no window opened, no settings read, no port opened after it).
int RunProgram(std::string_view moduleName, const MonitorProgramFactory& makeProgram,
               const MonitorPlatform& platform);

// Runs action; a failure of any kind goes to report: a FatalError as it is, anything else as
// "Out of memory" or "Internal error" (with the exception's own text as the detail).
void ReportingFailures(const std::function<void()>& action,
                       const std::function<void(const FatalError& failure)>& report);

}  // namespace monitor
