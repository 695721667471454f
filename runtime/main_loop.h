// The loop both programs run: one pass at a time, sleeping only when a pass found nothing to do,
// and then only until the earliest of its deadlines.
#pragma once

#include <functional>

namespace monitor {

class LoopHost;
class LoopDeadlines;
class StopSignals;

enum class PassOutcome {
  kBusy,    // ran a tick, handled a byte or dropped a key: go round at once
  kIdle,    // nothing waiting: sleep until something arrives or a deadline is reached
  kEscape,  // ESC typed: end the program
};

// Runs passes until ESC or a stop signal (which ends the program the same way). Before each pass
// the deadlines reached by then are told so (the tick sets tickPending), so a pass sees them.
void RunMainLoop(const std::function<PassOutcome()>& pass, LoopHost& host, const StopSignals& stop,
                 LoopDeadlines& deadlines);
// The same without deadlines of its own.
void RunMainLoop(const std::function<PassOutcome()>& pass, LoopHost& host, const StopSignals& stop);

}  // namespace monitor
