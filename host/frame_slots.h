// Frame pacing on a fixed phase, like a display's vertical blank: time falls into slots of one
// frame interval, and each slot shows at most one frame. A change in a slot that has shown none yet
// is drawn at once, in the same wake that brought it; only a second change within the same slot
// waits for the next one. So a stream of chunks costs one wake a chunk, not a wake for the chunk
// and another for a frame that was not due yet; and one that comes faster than frames (changing
// the picture or not) costs one wake a slot: the loop then takes what came at each slot's start
// and leaves the source alone in between.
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
  // The start of the slot after the one that now falls in: the end of a held sleep.
  Clock::time_point NextSlot(Clock::time_point now) const {
    return Clock::time_point((SlotOf(now) + 1) * interval_);
  }
  void Shown(Clock::time_point now) {
    shownSlot_ = SlotOf(now);
    shownOnce_ = true;
  }
  // The loop took new input (the port's bytes) now. A second one in a slot that already had
  // input or showed a frame means input comes faster than frames.
  void NoteInput(Clock::time_point now) {
    const Clock::rep slot = SlotOf(now);
    if (ActiveIn(slot)) holding_ = true;
    inputSlot_ = slot;
    inputOnce_ = true;
  }
  // After the frame that was due has been shown: whether the loop's sleep should leave the source
  // of input (the port) unwatched until the next slot begins, and take what came then. It should
  // while a change waits for its slot and while input comes faster than frames; a slot that
  // begins with nothing new ends it.
  bool HoldsUntilNextSlot(bool changeWaiting, Clock::time_point now) {
    if (changeWaiting) {
      holding_ = true;
    } else if (!ActiveIn(SlotOf(now))) {
      holding_ = false;
    }
    return holding_;
  }
  // A fresh start: the next change is drawn at once.
  void Forget() {
    shownOnce_ = false;
    inputOnce_ = false;
    holding_ = false;
  }

 private:
  Clock::rep SlotOf(Clock::time_point t) const { return t.time_since_epoch() / interval_; }
  bool ActiveIn(Clock::rep slot) const {
    return (shownOnce_ && shownSlot_ == slot) || (inputOnce_ && inputSlot_ == slot);
  }

  Clock::duration interval_;
  Clock::rep shownSlot_ = 0;
  bool shownOnce_ = false;
  Clock::rep inputSlot_ = 0;
  bool inputOnce_ = false;
  bool holding_ = false;
};

}  // namespace monitor
