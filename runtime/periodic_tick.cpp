// The real tick: a thread sleeping to absolute steady-clock deadlines t0 + k x interval, so the
// schedule never drifts however late a wake-up comes. A due tick only sets tickPending and wakes.
#include "runtime/periodic_tick.h"

#include <chrono>

namespace monitor {

PeriodicTick::PeriodicTick(std::function<void()> wake) : wake_(std::move(wake)) {}

PeriodicTick::~PeriodicTick() {
  Stop();
}

void PeriodicTick::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PeriodicTick::Start(int intervalSeconds) {
  // A second start replaces the schedule with one counted from now.
  Stop();
  stopping_ = false;
  const auto start = std::chrono::steady_clock::now();
  const auto interval = std::chrono::seconds(intervalSeconds);
  thread_ = std::thread([this, start, interval] {
    std::unique_lock lock(mutex_);
    for (std::int64_t k = 1;; ++k) {
      auto due = start + k * interval;
      if (stopRequested_.wait_until(lock, due, [this] { return stopping_; })) return;
      // After a long stall (a suspended machine) the missed ticks merge into this one.
      const auto now = std::chrono::steady_clock::now();
      if (now - start >= (k + 1) * interval) k = (now - start) / interval;
      tickPending_.store(true, std::memory_order_release);
      if (wake_) wake_();
    }
  });
}

bool PeriodicTick::TakePending() {
  return tickPending_.exchange(false, std::memory_order_acq_rel);
}

}  // namespace monitor
