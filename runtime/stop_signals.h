// SIGINT, SIGTERM and SIGHUP end a program the way ESC does; SIGPIPE is ignored.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace monitor {

class StopSignals {
 public:
  // Blocks the three signals for the whole process (construct before any other thread starts)
  // and watches them on a thread of its own, which sets the flag and calls wake.
  explicit StopSignals(std::function<void()> wake);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool Requested() const { return requested_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> requested_{false};
  std::atomic<bool> exiting_{false};  // set before the destructor rouses the watcher
  std::function<void()> wake_;
  std::thread watcher_;
};

}  // namespace monitor
