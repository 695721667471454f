// The real tick; see periodic_tick.h.
#include "runtime/periodic_tick.h"

#include <algorithm>

namespace monitor {

void PeriodicTick::Start(int intervalSeconds) {
  // A second start replaces the schedule with one counted from now.
  start_ = clock_();
  interval_ = std::chrono::seconds(std::max(intervalSeconds, 1));
  next_ = 1;
  started_ = true;
}

bool PeriodicTick::TakePending() {
  const bool was = tickPending_;
  tickPending_ = false;
  return was;
}

std::optional<LoopClock::time_point> PeriodicTick::NextDeadline() const {
  if (!started_) return std::nullopt;
  return start_ + next_ * interval_;
}

void PeriodicTick::DeadlineReached(LoopClock::time_point now) {
  if (!started_ || now < start_ + next_ * interval_) return;
  tickPending_ = true;
  next_ = (now - start_) / interval_ + 1;
}

}  // namespace monitor
