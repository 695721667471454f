// Reading the record log line by line in place, like z3801.log.
#include "logtools/record_log.h"

#include "logtools/log_reader.h"
#include "logtools/utc_time.h"

namespace monitor::logtools {
namespace {

// Turns one record log line into a Reading, or into nullopt as soon as a field is out of form.
// ParseReadingLine calls NextField four times on one shrinking view, for time, query, reply and
// value in that order, and what remains must be the single step digit. The fields are views into
// the caller's line.
constexpr std::size_t kUtcFieldLength = 24;
constexpr std::size_t kMostReplyBytes = 27;

// Takes a field up to the next comma (or the end) from rest; quoted fields may hold commas and
// doubled quotes. *quoted tells which kind it was; nullopt for a malformed quoted field.
std::optional<std::string_view> NextField(std::string_view& rest, bool* quoted,
                                          std::size_t* unquotedLength) {
  *quoted = !rest.empty() && rest[0] == '"';
  // A quote further inside an unquoted field is not looked for here; the query check in
  // ParseReadingLine does that.
  if (!*quoted) {
    const std::size_t comma = rest.find(',');
    const std::string_view field = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    *unquotedLength = field.size();
    return field;
  }
  // Counts the content with each doubled quote as one: "a""b" has length 3, though the field
  // returned is 6 characters long, outer quotes included.
  std::size_t length = 0;
  std::size_t i = 1;
  for (;;) {
    if (i >= rest.size()) return std::nullopt;
    if (rest[i] == '"') {
      if (i + 1 < rest.size() && rest[i + 1] == '"') {
        i += 2;
        ++length;
        continue;
      }
      break;
    }
    ++i;
    ++length;
  }
  const std::string_view field = rest.substr(0, i + 1);
  rest = rest.substr(i + 1);
  if (!rest.empty()) {
    if (rest[0] != ',') return std::nullopt;
    rest.remove_prefix(1);
  } else {
    rest = {};
  }
  *unquotedLength = length;
  return field;
}

}  // namespace

std::optional<Reading> ParseReadingLine(std::string_view line) {
  std::string_view rest = line;
  bool quoted = false;
  std::size_t length = 0;
  const auto utcField = NextField(rest, &quoted, &length);
  if (!utcField || quoted) return std::nullopt;
  const auto utc = ParseIsoUtcMilliseconds(*utcField);
  // The length admits just the full form with milliseconds, as in 2026-12-21T17:40:03.123Z.
  if (!utc || utcField->size() != kUtcFieldLength) return std::nullopt;
  const auto query = NextField(rest, &quoted, &length);
  if (!query || quoted || query->empty() || query->find('"') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto reply = NextField(rest, &quoted, &length);
  if (!reply || !quoted || length > kMostReplyBytes) return std::nullopt;
  for (char c : *reply) {
    // Without the cast, bytes from 128 up would be negative where char is signed and be refused as
    // control characters.
    if (static_cast<unsigned char>(c) < 32) return std::nullopt;
  }
  const auto value = NextField(rest, &quoted, &length);
  if (!value) return std::nullopt;
  const bool valueQuoted = quoted;
  // Exactly one character may remain, so a missing step, a further field or a stray CR fails here.
  if (rest.size() != 1 || rest[0] < '0' || rest[0] > '5') return std::nullopt;
  Reading reading;
  reading.utcMilliseconds = *utc;
  reading.step = rest[0] - '0';
  // The time code's text is not passed on; value stays 0 for this step.
  if (reading.step == kTimeCodeStep) {
    if (!valueQuoted) return std::nullopt;
    return reading;
  }
  if (valueQuoted) return std::nullopt;
  const auto number = ParseStrictNumber(*value);
  if (!number) return std::nullopt;
  reading.value = *number;
  return reading;
}

}  // namespace monitor::logtools
