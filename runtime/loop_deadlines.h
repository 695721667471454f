// What the main loop's sleep must end for by itself: the tick, and whatever else keeps a schedule
// (a service manager's watchdog). No thread of their own: the loop sleeps until the earliest of
// them and tells each that is due before the pass it wakes for.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "host/loop_host.h"

namespace monitor {

class LoopDeadline {
 public:
  virtual ~LoopDeadline() = default;
  // The next moment the loop must be awake for; nothing while none is due.
  virtual std::optional<LoopClock::time_point> NextDeadline() const = 0;
  // The loop found NextDeadline() reached at `now` (perhaps long after it, as after a suspend).
  virtual void DeadlineReached(LoopClock::time_point now) = 0;
};

class LoopDeadlines {
 public:
  using ClockReader = std::function<LoopClock::time_point()>;
  explicit LoopDeadlines(ClockReader clock = LoopClock::now) : clock_(std::move(clock)) {}

  // The deadline must outlive the loop.
  void Add(LoopDeadline& deadline) { deadlines_.push_back(&deadline); }
  // Tells every deadline reached by now that it is.
  void ReachDue();
  // The earliest deadline, or kNoDeadline.
  LoopClock::time_point Earliest() const;

 private:
  ClockReader clock_;
  std::vector<LoopDeadline*> deadlines_;
};

}  // namespace monitor
