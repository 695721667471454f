// The real tick: a thread that sleeps to absolute deadlines t0 + k x interval (no drift), sets
// tickPending and wakes the main loop. It touches nothing else.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/ticker.h"

namespace monitor {

class PeriodicTick : public Ticker {
 public:
  explicit PeriodicTick(std::function<void()> wake);
  ~PeriodicTick() override;
  PeriodicTick(const PeriodicTick&) = delete;
  PeriodicTick& operator=(const PeriodicTick&) = delete;

  void Start(int intervalSeconds) override;
  bool TakePending() override;

 private:
  void Stop();

  std::function<void()> wake_;
  std::atomic<bool> tickPending_{false};
  std::mutex mutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace monitor
