// SIGINT, SIGTERM and SIGHUP turned into a flag the main loop checks and a descriptor that waits
// poll: the signals are blocked in every thread and taken by a watcher thread with sigwait, so no
// handler ever runs.
#include "runtime/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

namespace monitor {

namespace {

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> wake)
    : wake_(std::move(wake)), descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  const sigset_t set = StopSignalSet();
  // Threads started later inherit this mask, so only the watcher ever takes these signals.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  watcher_ = std::thread([this, set] {
    for (;;) {
      int taken = 0;
      if (sigwait(&set, &taken) != 0) continue;
      if (exiting_.load(std::memory_order_acquire)) return;
      {
        std::lock_guard lock(endAtOnceMutex_);
        requested_.store(true);
        if (endAtOnce_) ::_exit(0);
      }
      if (descriptor_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(descriptor_, &one, sizeof one);
      }
      if (wake_) wake_();
    }
  });
}

StopSignals::~StopSignals() {
  // The signals stay blocked: one arriving while the program ends must not kill it half-way.
  exiting_.store(true, std::memory_order_release);
  pthread_kill(watcher_.native_handle(), SIGHUP);
  watcher_.join();
  if (descriptor_ >= 0) ::close(descriptor_);
}

void StopSignals::ThrowIfRequested() const {
  if (Requested()) throw StopRequested{};
}

void StopSignals::EndAtOnce(bool on) const {
  bool stoppedBefore = false;
  {
    std::lock_guard lock(endAtOnceMutex_);
    stoppedBefore = requested_.load();
    endAtOnce_ = on && !stoppedBefore;
  }
  if (on && stoppedBefore) throw StopRequested{};
}

}  // namespace monitor
