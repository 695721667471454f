// The receiver state both labels show; see receiver_watch.h.
#include "runtime/receiver_watch.h"

namespace monitor {

// Derives the state afresh from the port's presence and the silent tick count, with a lost port
// outranking silence, and reports only a change, so a second call with nothing new returns false.
bool ReceiverWatch::Update(bool portPresent) {
  ReceiverState now = ReceiverState::kAnswering;
  if (!portPresent) {
    now = ReceiverState::kPortLost;
  } else if (ticksWithoutByte_ >= kSilentTicksForNoReply) {
    now = ReceiverState::kNoReply;
  }
  const bool changed = now != state_;
  state_ = now;
  return changed;
}

std::string_view TroubleText(ReceiverState state) {
  switch (state) {
    case ReceiverState::kNoReply:
      return "NO REPLY";
    case ReceiverState::kPortLost:
      return "PORT LOST";
    case ReceiverState::kAnswering:
      break;
  }
  return "";
}

}  // namespace monitor
