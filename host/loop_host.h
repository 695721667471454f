// How the main loop sleeps: the host (the window, the terminal) wakes it for its own events and
// for wakes sent from the receiving thread and the signal watcher; the loop's own deadlines (the
// tick) bound the sleep.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace monitor {

using LoopClock = std::chrono::steady_clock;
inline constexpr LoopClock::time_point kNoDeadline = LoopClock::time_point::max();

// The timeout of a poll() that must end at deadline: -1 for none, else rounded up (the loop
// wakes at or after a deadline, never before it, so it never spins towards one).
inline int PollTimeoutUntil(LoopClock::time_point deadline, LoopClock::time_point now) {
  if (deadline == kNoDeadline) return -1;
  const std::int64_t wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(wait, 0, std::numeric_limits<int>::max()));
}

// A descriptor the loop's sleep also ends for, whose owner takes what is there right after: the
// serial port, read by the main thread itself, so that a chunk wakes one thread instead of two.
class LoopWatch {
 public:
  virtual ~LoopWatch() = default;
  // Watched for POLLIN; -1 while there is nothing to watch.
  virtual int Descriptor() = 0;
  // Right before every sleep (whether or not it watches the descriptor) and right after it:
  // watched says whether the sleep watched the descriptor, readable whether it found it readable.
  // After a sleep that did not watch it, what came meanwhile is taken all the same. Awake says
  // whether it took anything.
  virtual void Sleeping() = 0;
  virtual bool Awake(bool watched, bool readable) = 0;
};

// What one poll() of a host's sleep gave: its result, and whether the watch took bytes after it.
struct WatchedPoll {
  int ready;
  bool tookInput;
};

// One poll() of a host's sleep, with the loop's watch in the set's last entry (left out while
// hold, so that the bytes wait for the next frame slot): the watch hears of the sleep before it
// and takes what came after it.
inline WatchedPoll PollWithWatch(LoopWatch* watch, bool hold, pollfd* fds, nfds_t count,
                                 int timeoutMs) {
  pollfd& slot = fds[count - 1];
  slot = {!hold && watch != nullptr ? watch->Descriptor() : -1, POLLIN, 0};
  if (watch != nullptr) watch->Sleeping();
  const int ready = ::poll(fds, count, timeoutMs);
  const bool took = watch != nullptr && watch->Awake(slot.fd >= 0, ready > 0 && slot.revents != 0);
  return {ready, took};
}

class LoopHost {
 public:
  virtual ~LoopHost() = default;
  // Main thread, before the loop runs; nullptr for none. A host whose sleep cannot watch a
  // descriptor never calls it, and the watch's owner then takes what comes by itself.
  virtual void SetWatch(LoopWatch* watch) { watch_ = watch; }
  // Any thread; async-safe with respect to the main loop (never loses a wake).
  virtual void Wake() = 0;
  // Main thread, after a pass that found nothing to do: presents a changed surface (at most one
  // frame a display refresh) and sleeps until a wake, a host event, a due frame or `deadline`.
  virtual void Idle(LoopClock::time_point deadline) = 0;
  void Idle() { Idle(kNoDeadline); }
  // Main thread, after a pass that did work: presents only when a frame is due, so that a long
  // burst of drawing still shows.
  virtual void AfterBusyPass() = 0;

 protected:
  LoopWatch* watch_ = nullptr;
};

}  // namespace monitor
