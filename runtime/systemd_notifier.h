// Tells systemd, when it started the program as a Type=notify service, that start-up is done
// (READY=1) and that the main loop still turns (WATCHDOG=1, at about half the period
// WATCHDOG_USEC asks for). The watchdog is fed only from the loop's own passes: the thread here
// merely wakes the loop each quarter period, so that a loop that sleeps still turns, and a loop
// that is stuck sends nothing and is killed. Without NOTIFY_SOCKET each call does nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/monitor_run.h"

namespace monitor {

class SystemdNotifier final : public ServiceNotice {
 public:
  // wakeLoop: any thread; rouses the main loop for one pass.
  explicit SystemdNotifier(std::function<void()> wakeLoop);
  ~SystemdNotifier() override;
  SystemdNotifier(const SystemdNotifier&) = delete;
  SystemdNotifier& operator=(const SystemdNotifier&) = delete;

  void Ready() override;
  void PassTurned() override;
  void Stopping() override;

  // Half the watchdog period, or zero when systemd asked for no watchdog.
  std::chrono::microseconds FeedInterval() const { return feedInterval_; }

 private:
  using Clock = std::chrono::steady_clock;
  void WakeEachFeedInterval();

  std::function<void()> wakeLoop_;
  std::chrono::microseconds feedInterval_{0};
  Clock::time_point lastFed_;
  std::mutex mutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;
  std::thread waker_;
};

}  // namespace monitor
