// The main loop: passes run back to back while they find work; the host sleeps after an idle one.
#include "runtime/main_loop.h"

#include "host/loop_host.h"
#include "runtime/stop_signals.h"

namespace monitor {

void RunMainLoop(const std::function<PassOutcome()>& pass, LoopHost& host,
                 const StopSignals& stop) {
  for (;;) {
    if (stop.Requested()) return;
    switch (pass()) {
      case PassOutcome::kEscape:
        return;
      case PassOutcome::kIdle:
        host.Idle();
        break;
      case PassOutcome::kBusy:
        host.AfterBusyPass();
        break;
    }
  }
}

}  // namespace monitor
