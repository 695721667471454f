// The main loop: passes run back to back while they find work; the host sleeps after an idle one,
// until a wake, a host event or the earliest deadline.
#include "runtime/main_loop.h"

#include "host/loop_host.h"
#include "runtime/loop_deadlines.h"
#include "runtime/stop_signals.h"

namespace monitor {

void RunMainLoop(const std::function<PassOutcome()>& pass, LoopHost& host, const StopSignals& stop,
                 LoopDeadlines& deadlines) {
  for (;;) {
    if (stop.Requested()) return;
    deadlines.ReachDue();
    switch (pass()) {
      case PassOutcome::kEscape:
        return;
      case PassOutcome::kIdle:
        host.Idle(deadlines.Earliest());
        break;
      case PassOutcome::kBusy:
        host.AfterBusyPass();
        break;
    }
  }
}

void RunMainLoop(const std::function<PassOutcome()>& pass, LoopHost& host,
                 const StopSignals& stop) {
  LoopDeadlines none;
  RunMainLoop(pass, host, stop, none);
}

}  // namespace monitor
