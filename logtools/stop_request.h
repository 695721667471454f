// SIGINT, SIGTERM and SIGHUP while a log command runs: noted, so that the command can stop
// gnuplot and remove its temporary files before it ends by the same signal.
#pragma once

namespace monitor::logtools {

// Thrown where a noted signal is seen; the main routine ends by that signal once the stack has
// been unwound (temporary files removed).
struct StopRequested {
  int signal = 0;
};

// Installs the handlers for the rest of the run; system calls they interrupt fail with EINTR.
void NoteStopSignals();
// The signal noted, or 0.
int NotedStopSignal();
// Throws StopRequested when a signal has been noted.
void ThrowIfStopRequested();
// Ends the process by signal, with its default action.
[[noreturn]] void EndBySignal(int signal);

}  // namespace monitor::logtools
