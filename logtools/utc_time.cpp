// The proleptic Gregorian calendar in whole days, and the text forms built on it.
#include "logtools/utc_time.h"

#include <cstdio>

namespace monitor::logtools {
namespace {

// Converts between calendar dates and counts from 1970-01-01, and reads and writes the text forms
// of UTC. Both parsers cut out their fields with Digits, leave the range checks to UtcSeconds and
// return milliseconds, or nullopt for text that does not fit. FormatUtcMinute goes the other way,
// through CivilFromDays. Every day counts 86400 seconds, so a leap second, :60, is refused.
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMillisecondsPerSecond = 1000;

bool IsLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table; UtcSeconds tests it before calling.
int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01: years counted from March, so that the leap day ends a year, in 400-year
// eras of 146097 days.
std::int64_t DaysSinceEpoch(std::int64_t year, int month, int day) {
  // January and February belong to the year before: 2000-02-29 falls in 1999.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Division truncates towards zero; taking off 399 first makes it round down, so year -1 lands in
  // era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t monthFromMarch = (month + 9) % 12;
  // Gives the days before each month counted from March: 0 for March, 155 / 5 = 31 for April, 308
  // / 5 = 61 for May.
  const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 1970-01-01 has era 4 and day of era 135080: 4 x 146097 + 135080 = 719468, so it comes out as
  // day 0.
  constexpr std::int64_t kDaysFromYear0ToEpoch = 719468;
  return era * 146097 + dayOfEra - kDaysFromYear0ToEpoch;
}

// The inverse of DaysSinceEpoch.
void CivilFromDays(std::int64_t days, std::int64_t* year, int* month, int* day) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term acts on the era's final day,
  // 146096, which would otherwise give year 400 instead of 399.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Undoes the month formula: day 30 gives 152 / 153 = 0, March, and day 31 gives 157 / 153 = 1,
  // April.
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  *month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// Reads exactly count digits at text[at..]; nullopt when one is not a digit.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  // Keeps the loop inside the text, so callers may ask for digits past its end.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> UtcSeconds(int year, int month, int day, int hour, int minute,
                                       int second) {
  // The order matters: month is known to be valid before DaysInMonth uses it.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  return DaysSinceEpoch(year, month, day) * kSecondsPerDay + hour * std::int64_t{3600} +
         minute * std::int64_t{60} + second;
}

std::optional<std::int64_t> ParseIsoUtcMilliseconds(std::string_view text) {
  // The length is tested first, which makes the fixed positions valid to read. The one accepted
  // shape is 2026-12-21T17:40:03.250Z.
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
    return std::nullopt;
  }
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, 5, 2);
  const auto day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2);
  const auto minute = Digits(text, 14, 2);
  const auto second = Digits(text, 17, 2);
  const auto millisecond = Digits(text, 20, 3);
  if (!year || !month || !day || !hour || !minute || !second || !millisecond) return std::nullopt;
  const auto seconds = UtcSeconds(*year, *month, *day, *hour, *minute, *second);
  if (!seconds) return std::nullopt;
  return *seconds * kMillisecondsPerSecond + *millisecond;
}

std::optional<std::int64_t> ParseUtcOption(std::string_view text) {
  if (text.ends_with('Z')) text.remove_suffix(1);
  // With all 12 characters known to be digits, each Digits call below has a value to dereference.
  if (text.size() == 12 && text.find_first_not_of("0123456789") == std::string_view::npos) {
    const auto seconds = UtcSeconds(*Digits(text, 0, 4), *Digits(text, 4, 2), *Digits(text, 6, 2),
                                    *Digits(text, 8, 2), *Digits(text, 10, 2), 0);
    if (!seconds) return std::nullopt;
    return *seconds * kMillisecondsPerSecond;
  }
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, 5, 2);
  const auto day = Digits(text, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  // A bare date keeps these zeros and so means its midnight.
  std::optional<int> hour = 0, minute = 0, second = 0;
  std::int64_t milliseconds = 0;
  if (text.size() > 10) {
    if ((text[10] != 'T' && text[10] != ' ') || text.size() < 16 || text[13] != ':') {
      return std::nullopt;
    }
    hour = Digits(text, 11, 2);
    minute = Digits(text, 14, 2);
    std::size_t at = 16;
    if (at < text.size()) {
      if (text[at] != ':') return std::nullopt;
      // Seconds cut short, as in "17:40:5", give nullopt, which the check after this block
      // refuses.
      second = Digits(text, at + 1, 2);
      at += 3;
      if (at < text.size()) {
        if (text[at] != '.' || at + 1 == text.size()) return std::nullopt;
        // ".25" gives 2 x 100 + 5 x 10 = 250 ms. From the fourth digit on scale is 0: such digits
        // are checked but add nothing.
        std::int64_t scale = 100;
        for (std::size_t i = at + 1; i < text.size(); ++i, scale /= 10) {
          if (text[i] < '0' || text[i] > '9') return std::nullopt;
          milliseconds += (text[i] - '0') * scale;
        }
      }
    }
  }
  if (!hour || !minute || !second) return std::nullopt;
  const auto seconds = UtcSeconds(*year, *month, *day, *hour, *minute, *second);
  if (!seconds) return std::nullopt;
  return *seconds * kMillisecondsPerSecond + milliseconds;
}

std::string FormatUtcMinute(std::int64_t utcSeconds) {
  // Rounds down for times before 1970: -1 gives day -1 and second 86399, shown as 1969-12-31
  // 23:59.
  const std::int64_t days =
      (utcSeconds >= 0 ? utcSeconds : utcSeconds - kSecondsPerDay + 1) / kSecondsPerDay;
  const std::int64_t secondOfDay = utcSeconds - days * kSecondsPerDay;
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, &year, &month, &day);
  char text[48];
  // Seconds are dropped, not rounded: 17:40:59 shows as 17:40.
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d", static_cast<long long>(year),
                month, day, static_cast<int>(secondOfDay / 3600),
                static_cast<int>(secondOfDay % 3600 / 60));
  return text;
}

}  // namespace monitor::logtools
