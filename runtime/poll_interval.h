// The tick interval from the settings' updateRate.
#pragma once

namespace monitor {

inline constexpr int kLongestPollIntervalSeconds = 86400;

// updateRate rounded half to even; throws SettingsValueError("Illegal function call") outside
// 1..86400 and ("Overflow") when the rounded value does not fit a 32-bit signed integer, with a
// detail that gives the value and the range.
int PollIntervalSeconds(float updateRate);

}  // namespace monitor
