// The tick interval from the settings' updateRate.
#pragma once

namespace monitor {

inline constexpr int kLongestPollIntervalSeconds = 86400;

// updateRate rounded half to even; throws FatalError("Illegal function call") outside 1..86400
// and FatalError("Overflow") when the rounded value does not fit a 32-bit signed integer.
int PollIntervalSeconds(float updateRate);

}  // namespace monitor
