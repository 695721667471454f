// The tick interval from the settings' updateRate.
#pragma once

#include <string>
#include <string_view>

namespace monitor {

inline constexpr int kLongestPollIntervalSeconds = 86400;

// updateRate rounded half to even; throws SettingsValueError("Illegal function call") outside
// 1..86400 and ("Overflow") when the rounded value does not fit a 32-bit signed integer, with a
// detail that gives the value and the range.
int PollIntervalSeconds(float updateRate);

// The detail of that failure for an update rate whose field held no number at all (its value is
// then 0), shown as the file holds it: update rate "abc" is not a number; it must be ...
std::string NotANumberDetail(std::string_view shownField);

}  // namespace monitor
