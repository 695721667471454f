// The tick interval: updateRate rounded half to even, checked against the range a tick may have.
#include "runtime/poll_interval.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "common/fatal_error.h"
#include "common/rounding.h"

namespace monitor {
namespace {

// The shortest text that reads back as the same float ("0.5", "3e+09").
std::string Shortest(float value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

std::string Range() {
  return "; it must be 1 to " + std::to_string(kLongestPollIntervalSeconds) + " seconds";
}

std::string RangeDetail(float updateRate, std::string_view what) {
  return "update rate " + Shortest(updateRate) + " " + std::string(what) + Range();
}

}  // namespace

int PollIntervalSeconds(float updateRate) {
  // Every float is exact as a double, so the halfway test sees the value the settings held.
  std::int32_t rounded = 0;
  try {
    rounded = RoundToInt32(static_cast<double>(updateRate));
  } catch (const FatalError& e) {
    throw SettingsValueError(e.Message(), SettingsItem::kUpdateRate,
                             RangeDetail(updateRate, "is too large"));
  }
  if (rounded < 1 || rounded > kLongestPollIntervalSeconds) {
    throw SettingsValueError(
        message::kIllegalFunctionCall, SettingsItem::kUpdateRate,
        RangeDetail(updateRate, "rounds to " + std::to_string(rounded) + " seconds between polls"));
  }
  return rounded;
}

std::string NotANumberDetail(std::string_view shownField) {
  if (shownField.empty()) return "the update rate is empty" + Range();
  return "update rate \"" + std::string(shownField) + "\" is not a number" + Range();
}

}  // namespace monitor
