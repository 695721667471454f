// The real tick: due at t0 + k x interval (no drift however late the loop looks), a deadline of
// the main loop's wait rather than a thread. Reaching a due tick only sets tickPending; ticks
// missed meanwhile (a suspended machine) merge into that one.
#pragma once

#include <cstdint>

#include "runtime/loop_deadlines.h"
#include "runtime/ticker.h"

namespace monitor {

class PeriodicTick : public Ticker, public LoopDeadline {
 public:
  explicit PeriodicTick(LoopDeadlines::ClockReader clock = LoopClock::now)
      : clock_(std::move(clock)) {}

  // Ticker
  void Start(int intervalSeconds) override;
  bool TakePending() override;

  // LoopDeadline
  std::optional<LoopClock::time_point> NextDeadline() const override;
  void DeadlineReached(LoopClock::time_point now) override;

 private:
  LoopDeadlines::ClockReader clock_;
  bool started_ = false;
  bool tickPending_ = false;
  LoopClock::time_point start_{};
  LoopClock::duration interval_{};
  std::int64_t next_ = 1;  // the k of the next tick
};

}  // namespace monitor
