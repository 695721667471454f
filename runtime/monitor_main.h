// The main routine both monitors share: builds the real window, surface, serial link, tick and
// settings file, runs a program's start-up and loop until ESC or a stop signal, ends it, and sends
// every failure to the fatal error report. A program supplies only its own pieces.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "runtime/command_line.h"
#include "runtime/main_loop.h"

namespace monitor {

class DisplaySurface;
class Link;
class SettingsSource;
class Ticker;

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
  // For the fatal error report: close the link, write out the log; must not throw twice.
  virtual void CloseOpenFiles() = 0;
};

using MonitorProgramFactory = std::function<std::unique_ptr<MonitorProgram>(MonitorDevices&)>;

// Returns the program's exit status: 0 after ESC, a stop signal or a fatal error report.
// host says what the program is shown on (the command line's choice).
int RunMonitor(std::string_view moduleName, const MonitorProgramFactory& makeProgram,
               HostRequest host = HostRequest::kAutomatic);

}  // namespace monitor
