// Numbers become screen text only through FormatUsing: a fixed-width field described by a
// picture of an optional leading "+", "#"s and an optional "." with more "#"s.
#pragma once

#include <string>
#include <string_view>

namespace monitor {

// The double form writes "D" in its exponential form, the single form "E".
std::string FormatUsing(std::string_view picture, double value);
std::string FormatUsing(std::string_view picture, float value);

}  // namespace monitor
