// What both monitors' receiver labels say about the receiver: answering, silent for three ticks
// ("NO REPLY") or its port away ("PORT LOST"), so that a screen left alone for days never passes
// old readings off as live ones. Pure: fed the ticks, the bytes and whether the port is there.
#pragma once

#include <string_view>

namespace monitor {

enum class ReceiverState {
  kAnswering,  // bytes come, or too few ticks have passed without one to say otherwise
  kNoReply,    // kSilentTicksForNoReply ticks in a row without a byte
  kPortLost,   // the port has gone away; bytes still queued from before do not end it
};
inline constexpr int kSilentTicksForNoReply = 3;
// The colour both labels say trouble in.
inline constexpr int kReceiverTroubleColour = 12;

class ReceiverWatch {
 public:
  void CountTick() {
    if (ticksWithoutByte_ < kSilentTicksForNoReply) ++ticksWithoutByte_;
  }
  void CountByte() { ticksWithoutByte_ = 0; }
  // Works the state out from what was counted and whether the port is there; true when it
  // differs from the state before.
  bool Update(bool portPresent);
  ReceiverState State() const { return state_; }

 private:
  ReceiverState state_ = ReceiverState::kAnswering;
  int ticksWithoutByte_ = 0;  // stops counting at kSilentTicksForNoReply
};

// "PORT LOST", "NO REPLY", or "" while the receiver answers.
std::string_view TroubleText(ReceiverState state);

}  // namespace monitor
