// How the main loop sleeps: the host (the window) wakes it for window events and for wakes sent
// from the receiving thread, the tick and the signal watcher.
#pragma once

namespace monitor {

class LoopHost {
 public:
  virtual ~LoopHost() = default;
  // Any thread; async-safe with respect to the main loop (never loses a wake).
  virtual void Wake() = 0;
  // Main thread, after a pass that found nothing to do: presents a changed surface (at most about
  // 60 frames a second) and sleeps until a wake, a window event or a due frame.
  virtual void Idle() = 0;
  // Main thread, after a pass that did work: presents only when a frame is due, so that a long
  // burst of drawing still shows.
  virtual void AfterBusyPass() = 0;
};

}  // namespace monitor
