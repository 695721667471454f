// Frame slots on a fixed phase: a change in a slot that showed nothing is drawn at once, a second
// one waits for the next slot, and a stream faster than frames is taken once a slot.
#include "host/frame_slots.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

using namespace std::chrono_literals;
using Time = FrameSlots::Clock::time_point;

Time At(std::chrono::milliseconds ms) {
  return Time(1000s + ms);  // 1000 s is a slot boundary for 16 ms slots
}

TEST(FrameSlots, OneFrameASlotOnAFixedPhase) {
  FrameSlots slots(16ms);
  EXPECT_TRUE(slots.Due(At(5ms)));  // nothing shown yet
  slots.Shown(At(5ms));
  EXPECT_FALSE(slots.Due(At(15ms)));  // the same slot
  EXPECT_EQ(slots.NextDue(), At(16ms));
  EXPECT_TRUE(slots.Due(At(16ms)));  // a new slot, though only 11 ms later
  slots.Shown(At(31ms));
  EXPECT_FALSE(slots.Due(At(31ms)));
  EXPECT_TRUE(slots.Due(At(32ms)));
  slots.Forget();
  EXPECT_TRUE(slots.Due(At(31ms)));
}

TEST(FrameSlots, HoldsWhileChangesComeFasterThanSlots) {
  FrameSlots slots(33ms);
  slots.Shown(At(1ms));
  EXPECT_FALSE(slots.HoldsUntilNextSlot(false, At(2ms)));  // drawn at once: watch on
  EXPECT_TRUE(slots.HoldsUntilNextSlot(true, At(18ms)));   // a second change in the slot
  slots.Shown(At(33ms));                                   // drawn at the next slot
  EXPECT_TRUE(slots.HoldsUntilNextSlot(false, At(34ms)));  // and so on, once a slot
  slots.Shown(At(66ms));
  EXPECT_TRUE(slots.HoldsUntilNextSlot(false, At(67ms)));
  EXPECT_FALSE(slots.HoldsUntilNextSlot(false, At(99ms)));  // a slot began with nothing new
  EXPECT_FALSE(slots.HoldsUntilNextSlot(false, At(140ms)));
  // Input that changes nothing counts too: a second chunk in a slot holds the watch off.
  slots.NoteInput(At(140ms));
  EXPECT_FALSE(slots.HoldsUntilNextSlot(false, At(141ms)));
  slots.NoteInput(At(150ms));
  EXPECT_TRUE(slots.HoldsUntilNextSlot(false, At(151ms)));
  EXPECT_EQ(slots.NextSlot(At(151ms)), At(164ms));
  slots.NoteInput(At(165ms));  // taken at the next slot's start
  EXPECT_TRUE(slots.HoldsUntilNextSlot(false, At(166ms)));
  EXPECT_FALSE(slots.HoldsUntilNextSlot(false, At(200ms)));  // a slot with nothing
}

}  // namespace
}  // namespace monitor
