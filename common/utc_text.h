// A moment of the system clock as ISO 8601 UTC text to the millisecond
// ("2026-12-21T17:40:03.123Z"), the form of the record log's times and of the event program's
// QUILLET_TIME.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace monitor {

inline std::string UtcMillisecondsText(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<milliseconds>(at.time_since_epoch());
  // Floor division, so a moment before 1970 still gets milliseconds 0..999.
  auto seconds = sinceEpoch.count() / 1000;
  auto millis = sinceEpoch.count() % 1000;
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&whole, &utc);
  std::array<char, 96> text{};  // room for any year the type holds
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text.data();
}

}  // namespace monitor
