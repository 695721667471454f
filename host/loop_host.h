// How the main loop sleeps: the host (the window, the terminal) wakes it for its own events and
// for wakes sent from the receiving thread and the signal watcher; the loop's own deadlines (the
// tick) bound the sleep.
#pragma once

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

class LoopHost {
 public:
  virtual ~LoopHost() = default;
  // Any thread; async-safe with respect to the main loop (never loses a wake).
  virtual void Wake() = 0;
  // Main thread, after a pass that found nothing to do: presents a changed surface (at most one
  // frame a display refresh) and sleeps until a wake, a host event, a due frame or `deadline`.
  virtual void Idle(LoopClock::time_point deadline) = 0;
  void Idle() { Idle(kNoDeadline); }
  // Main thread, after a pass that did work: presents only when a frame is due, so that a long
  // burst of drawing still shows.
  virtual void AfterBusyPass() = 0;
};

}  // namespace monitor
