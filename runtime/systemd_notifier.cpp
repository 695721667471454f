// The service manager's notices through libsystemd's sd_notify; see systemd_notifier.h.
#include "runtime/systemd_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace monitor {
namespace {

// A pass that comes a little early (the loop roused by a byte just before the waker) still
// feeds, so that the next feed is never as late as a whole period.
constexpr int kEarlyPercent = 10;

}  // namespace

SystemdNotifier::SystemdNotifier(std::function<void()> wakeLoop)
    : wakeLoop_(std::move(wakeLoop)), lastFed_(Clock::now()) {
  std::uint64_t periodMicroseconds = 0;
  if (sd_watchdog_enabled(0, &periodMicroseconds) > 0 && periodMicroseconds >= 2) {
    feedInterval_ = std::chrono::microseconds(periodMicroseconds / 2);
    waker_ = std::thread([this] { WakeEachFeedInterval(); });
  }
}

SystemdNotifier::~SystemdNotifier() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  if (waker_.joinable()) waker_.join();
}

void SystemdNotifier::Ready() {
  sd_notify(0, "READY=1");
}

void SystemdNotifier::Stopping() {
  sd_notify(0, "STOPPING=1");
}

// Main thread only.
void SystemdNotifier::PassTurned() {
  if (feedInterval_.count() == 0) return;
  const Clock::time_point now = Clock::now();
  if (now - lastFed_ < feedInterval_ - feedInterval_ * kEarlyPercent / 100) return;
  lastFed_ = now;
  sd_notify(0, "WATCHDOG=1");
}

// Twice each feed interval, so that an idle loop, whose last feed may have come from a busy pass
// at any moment, is never more than a quarter period late with the next; absolute deadlines, so
// the wakes keep their pace however late one of them came.
void SystemdNotifier::WakeEachFeedInterval() {
  const std::chrono::microseconds wakeInterval = feedInterval_ / 2;
  Clock::time_point next = Clock::now() + wakeInterval;
  std::unique_lock lock(mutex_);
  while (!stopRequested_.wait_until(lock, next, [this] { return stopping_; })) {
    wakeLoop_();
    next += wakeInterval;
  }
}

}  // namespace monitor
