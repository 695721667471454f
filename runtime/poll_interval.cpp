// The tick interval: updateRate rounded half to even, checked against the range a tick may have.
#include "runtime/poll_interval.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/fatal_error.h"

namespace monitor {

namespace {

double RoundHalfToEven(double value) {
  double nearest = std::round(value);  // halves away from zero
  if (std::fabs(value - std::trunc(value)) == 0.5) nearest = 2.0 * std::round(value / 2.0);
  return nearest;
}

}  // namespace

int PollIntervalSeconds(float updateRate) {
  // Every float is exact as a double, so the halfway test sees the value the settings held.
  double rounded = RoundHalfToEven(static_cast<double>(updateRate));
  // Written so that NaN fails it too: no conversion below ever sees a value out of range.
  if (!(rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
        rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
    throw FatalError(message::kOverflow);
  }
  if (rounded < 1.0 || rounded > static_cast<double>(kLongestPollIntervalSeconds)) {
    throw FatalError(message::kIllegalFunctionCall);
  }
  return static_cast<int>(rounded);
}

}  // namespace monitor
