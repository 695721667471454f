// Every conversion of a number to a whole number rounds to the nearest, an exact half going to
// the even neighbour, whatever the floating-point rounding mode; none converts out of range.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/fatal_error.h"

namespace monitor {

// NaN and the infinities come back as they are.
inline double RoundHalfEven(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction > 0.5) return below + 1.0;
  if (fraction < 0.5) return below;
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

// value rounded to a 32-bit signed whole number; FatalError("Overflow") when it does not fit.
inline std::int32_t RoundToInt32(double value) {
  const double whole = RoundHalfEven(value);
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) throw FatalError(message::kOverflow);
  return static_cast<std::int32_t>(whole);
}

}  // namespace monitor
