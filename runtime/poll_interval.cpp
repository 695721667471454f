// The tick interval: updateRate rounded half to even, checked against the range a tick may have.
#include "runtime/poll_interval.h"

#include <cstdint>

#include "common/fatal_error.h"
#include "common/rounding.h"

namespace monitor {

int PollIntervalSeconds(float updateRate) {
  // Every float is exact as a double, so the halfway test sees the value the settings held.
  const std::int32_t rounded = RoundToInt32(static_cast<double>(updateRate));
  if (rounded < 1 || rounded > kLongestPollIntervalSeconds) {
    throw FatalError(message::kIllegalFunctionCall);
  }
  return rounded;
}

}  // namespace monitor
