// Days-from-civil arithmetic on the proleptic Gregorian calendar (eras of 400 years).
#include "sim/civil_time.h"

namespace monitor::sim {
namespace {

// Converts between seconds since 1970 and calendar fields by integer arithmetic alone, and parses
// 14-digit start times into such seconds. Both directions count years from 1 March, which puts the
// leap day at the end of a year and lets one linear formula give the month starts. UnixFromCivil
// checks nothing itself; ParseStartTime validates the fields before calling it.
constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds toward minus infinity where C++ division truncates toward zero: FloorDiv(-1, 86400) is
// -1, so the second before 1970 falls in the previous day at 23:59:59.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // March is month 0 here, and January and February are months 10 and 11 of the year reduced
  // above.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

CivilTime CivilFromUnix(std::int64_t unixSeconds) {
  const std::int64_t days = FloorDiv(unixSeconds, kSecondsPerDay);
  const std::int64_t secs = unixSeconds - days * kSecondsPerDay;
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Removes the leap days so that dividing by 365 gives 0..399. The last term matters only on the
  // era's final day: for 146096 it makes 145999, year 399, where 146000 would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilTime c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

std::int64_t UnixFromCivil(const CivilTime& c) {
  return DaysFromCivil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 + c.minute * 60 +
         c.second;
}

std::optional<std::int64_t> ParseStartTime(std::string_view text) {
  if (text.size() != 14) return std::nullopt;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  auto field = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i)
      v = v * 10 + (text[i] - '0');
    return v;
  };
  CivilTime c{field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2), field(12, 2)};
  // The month is tested before DaysInMonth, which would index outside its table for month 0 or 13.
  if (c.year < 1970 || c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > DaysInMonth(c.year, c.month) || c.hour > 23 || c.minute > 59 || c.second > 59) {
    return std::nullopt;
  }
  return UnixFromCivil(c);
}

}  // namespace monitor::sim
