// When BEL bytes become rings of the bell: at most one ring a period, however many BELs arrive (a
// noisy line can send hundreds a second). A BEL rings at once when the period since the last ring
// is over; BELs within the period are one ring at its end. Pure: the caller passes the time.
#pragma once

#include <chrono>
#include <optional>

namespace monitor {

class BellPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BellPacer(Clock::duration period) : period_(period) {}

  void Bel(Clock::time_point now) {
    if (ringDue_) return;
    ringDue_ = true;
    dueAt_ = rungOnce_ && now < lastRing_ + period_ ? lastRing_ + period_ : now;
  }

  // When the ring that BELs asked for is due; nullopt when none is.
  std::optional<Clock::time_point> NextRing() const {
    if (!ringDue_) return std::nullopt;
    return dueAt_;
  }

  // True when a ring is due by now; it then counts as rung.
  bool TakeRing(Clock::time_point now) {
    if (!ringDue_ || now < dueAt_) return false;
    ringDue_ = false;
    rungOnce_ = true;
    lastRing_ = now;
    return true;
  }

 private:
  Clock::duration period_;
  bool ringDue_ = false;
  Clock::time_point dueAt_{};
  bool rungOnce_ = false;
  Clock::time_point lastRing_{};
};

}  // namespace monitor
