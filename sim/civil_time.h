// UTC calendar arithmetic for the time code and the status page: seconds since 1970-01-01 to a
// date and time of day and back, without the C library's time zone state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace monitor::sim {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

CivilTime CivilFromUnix(std::int64_t unixSeconds);
std::int64_t UnixFromCivil(const CivilTime& civil);
// "YYYYMMDDhhmmss" of a real date (years 1970..9999); nothing for any other text.
std::optional<std::int64_t> ParseStartTime(std::string_view text);

}  // namespace monitor::sim
