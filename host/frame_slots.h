// Frame pacing on a fixed phase, like a display's vertical blank: time falls into slots of one
// frame interval, and each slot shows at most one frame. A change in a slot that has shown none yet
// is drawn at once, in the same wake that brought it; only a second change within the same slot
// waits for the next one. So a stream of chunks costs one wake a chunk, not a wake for the chunk
// and another for a frame that was not due yet; and one that comes faster than frames costs one
// wake a slot: the loop then takes what came at each slot's start and leaves the source alone
// in between.
#pragma once

#include <chrono>

namespace monitor {

class FrameSlots {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FrameSlots(Clock::duration interval) : interval_(interval) {}

  // Whether the slot that now falls in has shown no frame yet.
  bool Due(Clock::time_point now) const { return !shownOnce_ || SlotOf(now) != shownSlot_; }
  // The start of the slot after the one that showed the last frame: when a waiting change is due.
  Clock::time_point NextDue() const {
    if (!shownOnce_) return Clock::time_point{};
    return Clock::time_point((shownSlot_ + 1) * interval_);
  }
  void Shown(Clock::time_point now) {
    shownSlot_ = SlotOf(now);
    shownOnce_ = true;
  }
  // After the frame that was due has been shown: whether the loop's sleep should leave the source
  // of changes (the port) unwatched until the next slot begins, and take what came then. It should
  // while a change waits for its slot, and from then on after every slot that showed a frame,
  // since changes come faster than frames; a slot that begins with nothing new to show ends it.
  bool HoldsUntilNextSlot(bool changeWaiting, Clock::time_point now) {
    if (changeWaiting) {
      holding_ = true;
    } else if (Due(now)) {
      holding_ = false;
    }
    return holding_;
  }
  // A fresh start: the next change is drawn at once.
  void Forget() {
    shownOnce_ = false;
    holding_ = false;
  }

 private:
  Clock::rep SlotOf(Clock::time_point t) const { return t.time_since_epoch() / interval_; }

  Clock::duration interval_;
  Clock::rep shownSlot_ = 0;
  bool shownOnce_ = false;
  bool holding_ = false;
};

}  // namespace monitor
