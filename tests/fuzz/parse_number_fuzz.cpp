// Random text into ParseNumber: the result is finite and never negative zero, or the conversion
// ends with "Overflow" or "Type mismatch"; nothing else may happen.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/fatal_error.h"
#include "numbers/parse_number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    double value = monitor::ParseNumber(text);
    if (!std::isfinite(value)) std::abort();
    if (value == 0.0 && std::signbit(value)) std::abort();
  } catch (const monitor::FatalError& e) {
    if (e.Message() != monitor::message::kOverflow &&
        e.Message() != monitor::message::kTypeMismatch) {
      std::abort();
    }
  }
  return 0;
}
