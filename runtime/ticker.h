// The one periodic tick of a program. Due ticks only set tickPending; the main loop takes it.
#pragma once

namespace monitor {

class Ticker {
 public:
  virtual ~Ticker() = default;
  // Starts ticks every intervalSeconds on a fixed schedule from now; the first one interval later.
  virtual void Start(int intervalSeconds) = 0;
  // Clears tickPending and says whether it was set; ticks due meanwhile merge into one.
  virtual bool TakePending() = 0;
};

}  // namespace monitor
