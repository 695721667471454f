// The fatal error report: the one way every failure ends a program.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace monitor {

class DisplaySurface;

struct FatalReportContext {
  std::string_view moduleName;                 // "Quillet" or "Tessel"
  DisplaySurface* surface = nullptr;           // while open, the report is drawn there in a box
  std::function<void()> closeOpenFiles;        // the link as CloseLink does, the log written out
  std::function<std::string()> readWindowKey;  // a key typed in the window ends the key wait too
  int stopDescriptor = -1;    // readable once a stop signal came: it ends the pause and key wait
  bool mayWaitForKey = true;  // false with no screen (a service): never a key wait
};

// Writes "MESSAGE in module NAME     at address XXXX:XXXX" on standard output and, when there is
// a detail, "name: DETAIL" on standard error (name in lower case); closes the files; waits for a
// key only when standard input and output are terminals and the host allows it; and gives the
// display back without clearing the console. The caller then ends the program with exit status 1.
void ReportFatalError(std::string_view message, std::string_view detail,
                      const FatalReportContext& context);

}  // namespace monitor
