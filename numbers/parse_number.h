// The one conversion from text to a number: settings, colour values and every value cut from a
// receiver reply.
#pragma once

#include <string_view>

namespace monitor {

// The value of the number at the start of text; throws FatalError("Overflow") or
// FatalError("Type mismatch"). Never returns negative zero, an infinity or a NaN.
double ParseNumber(std::string_view text);

// ParseNumber's value, and whether the text held a number at all: false when no digit stood where
// the number begins (an empty text, "abc", "&H"), whose value is 0.
struct NumberReading {
  double value = 0.0;
  bool found = false;
};
NumberReading ReadNumber(std::string_view text);

}  // namespace monitor
