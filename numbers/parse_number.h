// The one conversion from text to a number: settings, colour values and every value cut from a
// receiver reply.
#pragma once

#include <string_view>

namespace monitor {

// The value of the number at the start of text; throws FatalError("Overflow") or
// FatalError("Type mismatch"). Never returns negative zero, an infinity or a NaN.
double ParseNumber(std::string_view text);

}  // namespace monitor
