// UTC times as the log commands read and write them: the calendar, the record log's ISO 8601 form
// with milliseconds, the forms --from and --to take, and a minute for messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace monitor::logtools {

// Seconds since 1970-01-01 00:00 UTC of a real date and time of day (second 0-59); nullopt for a
// date or time that does not exist.
std::optional<std::int64_t> UtcSeconds(int year, int month, int day, int hour, int minute,
                                       int second);

// "YYYY-MM-DDThh:mm:ss.sssZ" exactly, as milliseconds since 1970; nullopt for anything else.
std::optional<std::int64_t> ParseIsoUtcMilliseconds(std::string_view text);

// A time given on the command line, as milliseconds since 1970: "YYYY-MM-DD", optionally followed
// by 'T' or a blank and "hh:mm", ":ss" and ".s..." (any number of decimals, milliseconds kept),
// and an optional 'Z'; or the log's own "YYYYMMDDhhmm". nullopt for anything else.
std::optional<std::int64_t> ParseUtcOption(std::string_view text);

// "YYYY-MM-DD hh:mm" of the minute that holds utcSeconds.
std::string FormatUtcMinute(std::int64_t utcSeconds);

}  // namespace monitor::logtools
