// The loop both programs run: one pass at a time, sleeping only when a pass found nothing to do.
#pragma once

#include <functional>

namespace monitor {

class LoopHost;
class StopSignals;

enum class PassOutcome {
  kBusy,    // ran a tick, handled a byte or dropped a key: go round at once
  kIdle,    // nothing waiting: sleep until something arrives
  kEscape,  // ESC typed: end the program
};

// Runs passes until ESC or a stop signal (which ends the program the same way).
void RunMainLoop(const std::function<PassOutcome()>& pass, LoopHost& host, const StopSignals& stop);

}  // namespace monitor
