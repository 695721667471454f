// One reading of Quillet's log "z3801.log" for the log commands: the complete record lines (UTC,
// EFC, PPS) in file order, the other lines counted, and the runs of records that no skipped line
// interrupts (a skipped line may stand for a lost sample, so no difference may span it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace monitor::logtools {

inline constexpr std::string_view kDefaultLogName = "z3801.log";
inline constexpr std::string_view kLogHeader = "UTC,EFC,PPS";

struct LogRecord {
  std::int64_t utcSeconds = 0;  // the logged UTC minute, in seconds since 1970-01-01 00:00 UTC
  double efc = 0;
  double ppsSeconds = 0;  // the 1PPS time interval as logged, in seconds
};

struct LogContents {
  std::vector<LogRecord> records;
  // Index into records of the first record of each run; empty when there are no records.
  std::vector<std::size_t> runStarts;
  // Lines that are not complete records; the header line in first place is not one of them.
  std::size_t skippedLines = 0;

  // The records of run r.
  std::span<const LogRecord> Run(std::size_t r) const;
};

// The seconds since 1970 of a UTC field "YYYYMMDDhhmm" (12 digits, a real date and time of day);
// nullopt for anything else.
std::optional<std::int64_t> ParseUtcMinute(std::string_view field);

// A whole field as a decimal number: an optional sign, digits with at most one point, an optional
// exponent; nothing before or after it (no blanks), finite. nullopt otherwise.
std::optional<double> ParseStrictNumber(std::string_view field);

// One line without its line end: UTC, comma, EFC, comma, PPS; nullopt when it is anything else.
std::optional<LogRecord> ParseRecordLine(std::string_view line);

// The whole log's bytes. Lines end with LF, a CR before it belonging to the line end; a last line
// without a line end is a line being written, so it counts as skipped.
LogContents ParseLog(std::string_view bytes);

// Reads the file at path (a pipe too) and parses it; ToolError "<path>: <reason>".
LogContents ReadLogFile(const std::string& path);

}  // namespace monitor::logtools
