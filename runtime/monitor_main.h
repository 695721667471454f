// The main routine both monitors share: builds the real host (the window), serial link, tick,
// settings file and stop signals, and runs a program on them (runtime/monitor_run.h). A program
// supplies only its own pieces.
#pragma once

#include <string_view>

#include "runtime/monitor_run.h"

namespace monitor {

// Returns the program's exit status: 0 after ESC, a closed window or a stop signal; 1 after the
// fatal error report.
int RunMonitor(std::string_view moduleName, const MonitorProgramFactory& makeProgram);

}  // namespace monitor
