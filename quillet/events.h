// The changes of state Quillet tells an event program about, worked out from the readings and the
// receiver label's state it already has. Pure: no clock, no process; the runner adds those.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillet/quillet.h"

namespace monitor {

enum class EventKind {
  kHoldoverStart,
  kHoldoverEnd,
  kSatellitesNone,
  kSatellitesBack,
  kPpsBeyond,
  kPpsWithin,
  kNoReply,
  kReplyBack,
  kPortLost,
  kPortBack,
  kLogFailed,
};
inline constexpr std::size_t kEventKindCount = 11;

std::string_view EventName(EventKind kind);  // "holdover-start"

struct QuilletEvent {
  EventKind kind;
  std::string value;  // the reading text (or label text, or failure) that caused it
  bool operator==(const QuilletEvent&) const = default;
};

// pps-within comes only once the 1PPS reading is back at or inside this share of the limit, so a
// reading that wavers about the limit cannot fire beyond and within in turn.
inline constexpr double kPpsWithinShareOfLimit = 0.8;

class EventDetector {
 public:
  // ppsLimitSeconds: none, no 1PPS events.
  explicit EventDetector(std::optional<double> ppsLimitSeconds = std::nullopt)
      : ppsLimitSeconds_(ppsLimitSeconds) {}

  std::vector<QuilletEvent> ReadingHandled(const QuilletReading& reading);
  std::vector<QuilletEvent> ReceiverStateChanged(ReceiverState from, ReceiverState to);
  std::vector<QuilletEvent> Ticked();
  static QuilletEvent LogFailed(std::string reason) {
    return {EventKind::kLogFailed, std::move(reason)};
  }

 private:
  std::optional<double> ppsLimitSeconds_;
  // Unknown until the first reading of its kind; the first one fires only when it is trouble.
  std::optional<bool> inHoldover_;
  std::optional<bool> noSatellites_;
  std::optional<bool> ppsBeyond_;
  bool noReplyTold_ = false;
  // Back from a time away with the label still at NO REPLY (its ticks ran on while the port was
  // away): no-reply waits until as many ticks have passed since without a byte.
  bool silentSinceReturn_ = false;
  int ticksSinceReturn_ = 0;
};

}  // namespace monitor
