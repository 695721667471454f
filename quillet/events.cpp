// Events from readings and label states; see events.h.
#include "quillet/events.h"

#include <cmath>

namespace monitor {
namespace {

constexpr std::array<std::string_view, kEventKindCount> kEventNames = {
    "holdover-start", "holdover-end", "satellites-none", "satellites-back",
    "pps-beyond",     "pps-within",   "no-reply",        "reply-back",
    "port-lost",      "port-back",    "log-failed",
};

constexpr int kTrackedStep = 2;
constexpr int kTimeIntervalStep = 1;
constexpr int kHoldoverStep = 3;

// A two-state reading: fires `onEvent` when it turns on, `offEvent` when it turns off, and on the
// first reading only when it is on (a start in trouble is news, a start in order is not).
void Track(std::optional<bool>& state, bool now, EventKind onEvent, EventKind offEvent,
           std::string_view text, std::vector<QuilletEvent>& out) {
  const bool before = state.value_or(false);
  state = now;
  if (now != before) out.push_back({now ? onEvent : offEvent, std::string(text)});
}

}  // namespace

std::string_view EventName(EventKind kind) {
  return kEventNames.at(static_cast<std::size_t>(kind));
}

std::vector<QuilletEvent> EventDetector::ReadingHandled(const QuilletReading& reading) {
  std::vector<QuilletEvent> out;
  switch (reading.step) {
    case kHoldoverStep:
      Track(inHoldover_, reading.value > 0.0, EventKind::kHoldoverStart, EventKind::kHoldoverEnd,
            reading.reply, out);
      break;
    case kTrackedStep:
      Track(noSatellites_, reading.value == 0.0, EventKind::kSatellitesNone,
            EventKind::kSatellitesBack, reading.reply, out);
      break;
    case kTimeIntervalStep: {
      if (!ppsLimitSeconds_) break;
      const double size = std::fabs(reading.value);
      const bool beyond = ppsBeyond_.value_or(false)
                              ? size > *ppsLimitSeconds_ * kPpsWithinShareOfLimit
                              : size > *ppsLimitSeconds_;
      Track(ppsBeyond_, beyond, EventKind::kPpsBeyond, EventKind::kPpsWithin, reading.reply, out);
      break;
    }
    default:
      break;
  }
  return out;
}

// The label's three states give two pairs: port-lost/port-back around a time away, and
// no-reply/reply-back around a silence that was told (also when the port went away within it).
// A silence counts only while the port is there.
std::vector<QuilletEvent> EventDetector::ReceiverStateChanged(ReceiverState from,
                                                              ReceiverState to) {
  std::vector<QuilletEvent> out;
  const std::string text(ReceiverLabelText(to));
  silentSinceReturn_ = false;
  if (from == ReceiverState::kPortLost) out.push_back({EventKind::kPortBack, text});
  switch (to) {
    case ReceiverState::kPortLost:
      out.push_back({EventKind::kPortLost, text});
      break;
    case ReceiverState::kNoReply:
      if (from == ReceiverState::kPortLost && !noReplyTold_) {
        silentSinceReturn_ = true;
        ticksSinceReturn_ = 0;
      } else if (!noReplyTold_) {
        out.push_back({EventKind::kNoReply, text});
        noReplyTold_ = true;
      }
      break;
    case ReceiverState::kAnswering:
      if (noReplyTold_) out.push_back({EventKind::kReplyBack, text});
      noReplyTold_ = false;
      break;
  }
  return out;
}

std::vector<QuilletEvent> EventDetector::Ticked() {
  if (!silentSinceReturn_ || ++ticksSinceReturn_ < kSilentTicksForNoReply) return {};
  silentSinceReturn_ = false;
  noReplyTold_ = true;
  return {{EventKind::kNoReply, std::string(ReceiverLabelText(ReceiverState::kNoReply))}};
}

}  // namespace monitor
