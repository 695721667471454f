// The loop's deadlines; see loop_deadlines.h.
#include "runtime/loop_deadlines.h"

#include <algorithm>

namespace monitor {

// Asks each registered deadline for its next time on every call, so a schedule may change between
// passes without being registered again.
void LoopDeadlines::ReachDue() {
  if (deadlines_.empty()) return;
  const LoopClock::time_point now = clock_();
  for (LoopDeadline* deadline : deadlines_) {
    const std::optional<LoopClock::time_point> due = deadline->NextDeadline();
    // A deadline due exactly at now counts as reached; one without a time is skipped.
    if (due && *due <= now) deadline->DeadlineReached(now);
  }
}

LoopClock::time_point LoopDeadlines::Earliest() const {
  LoopClock::time_point earliest = kNoDeadline;
  for (const LoopDeadline* deadline : deadlines_) {
    if (const auto due = deadline->NextDeadline()) earliest = std::min(earliest, *due);
  }
  return earliest;
}

}  // namespace monitor
