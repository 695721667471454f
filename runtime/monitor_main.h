// The main routine both monitors share: builds the real host (the window, the text terminal or
// none), serial link, tick, settings file, stop signals and systemd's notices, and runs a program
// on them
// (runtime/monitor_run.h). A program supplies only its own pieces.
#pragma once

#include <string_view>

#include "runtime/command_line.h"
#include "runtime/monitor_run.h"

namespace monitor {

// host says what the program is shown on (the command line's choice). Returns the program's exit
// status: 0 after ESC, a closed window or a stop signal; 1 after the fatal error report.
int RunMonitor(std::string_view moduleName, const MonitorProgramFactory& makeProgram,
               HostRequest host = HostRequest::kAutomatic);

}  // namespace monitor
