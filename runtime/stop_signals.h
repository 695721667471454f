// SIGINT, SIGTERM and SIGHUP end a program the way ESC does; SIGPIPE is ignored.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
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
  // Readable from the moment a stop is requested on (it is never drained), so that any wait in
  // poll() can end on a stop too; -1 when the system gave no descriptor.
  int Descriptor() const { return descriptor_; }
  // Throws StopRequested when a stop has been requested: for the steps of start-up, which have no
  // loop to end.
  void ThrowIfRequested() const;

  // While on, a stop ends the process at once with exit status 0, from the watcher: for a step
  // that may wait on something outside (a display server that does not answer) while nothing is
  // open that the ending would have to close. Turning it on throws StopRequested when a stop came
  // before; once turning it off has returned, no stop ends the process at once any more (a host
  // may then take over the terminal without a stop leaving it raw).
  void EndAtOnce(bool on) const;

 private:
  std::atomic<bool> requested_{false};
  std::atomic<bool> exiting_{false};  // set before the destructor rouses the watcher
  // Held by the watcher from a request to its ending at once, so EndAtOnce never races it.
  mutable std::mutex endAtOnceMutex_;
  mutable bool endAtOnce_ = false;
  std::function<void()> wake_;
  int descriptor_ = -1;
  std::thread watcher_;
};

// A stop signal that came during start-up, thrown out of the step that saw it. Not a failure (no
// std::exception): the program then ends as ESC ends it, as far as start-up had come.
struct StopRequested {};

}  // namespace monitor
