// One reading of a log for the log commands: Quillet's log "z3801.log" (the complete record lines
// UTC, EFC, PPS in file order, the other lines counted) or its record log (one line per reading,
// see record_log.h), told apart by the header; and the runs of records that no skipped line of
// z3801.log interrupts (such a line may stand for a lost sample, so no difference may span it).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace monitor::logtools {

inline constexpr std::string_view kDefaultLogName = "z3801.log";
inline constexpr std::string_view kLogHeader = "UTC,EFC,PPS";

// The fewest bytes a record line of z3801.log takes: 12 of UTC, two commas, two one-character
// numbers and a line feed.
inline constexpr std::size_t kShortestRecordLineBytes = 17;

// An EFC value not known (no reading yet).
inline constexpr double kNoReading = std::numeric_limits<double>::quiet_NaN();

struct LogRecord {
  // The logged UTC minute of z3801.log, or the record log's second, since 1970-01-01 00:00 UTC.
  std::int64_t utcSeconds = 0;
  double efc = 0;         // the record log's last EFC reading before it; NaN before the first
  double ppsSeconds = 0;  // the 1PPS time interval as logged, in seconds
  std::uint16_t utcMillisecond = 0;  // the record log's milliseconds
  bool inHoldover = false;           // the record log's last holdover reading before it was above 0
};

enum class LogFormat {
  kMinuteLog,  // z3801.log: a record line per poll rotation, UTC to the minute
  kRecordLog,  // one line per reading, UTC to the millisecond
};

struct LogContents {
  LogFormat format = LogFormat::kMinuteLog;
  std::vector<LogRecord> records;
  // Index into records of the first record of each run; empty when there are no records.
  std::vector<std::size_t> runStarts;
  // For each run, the samples that the skipped lines just before it held: one a line, or as many
  // as it has UTC fields (a line that ran on over a lost reply holds two rotations).
  std::vector<std::size_t> samplesSkippedBeforeRun;
  // Lines that are not complete records; the header line in first place is not one of them (nor,
  // in the record log, where a run of Quillet starts again).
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

// The whole log's bytes, a record log when they start with its header. Lines end with LF, a CR
// before it belonging to the line end; a last line without a line end is a line being written, so
// it counts as skipped.
LogContents ParseLog(std::string_view bytes);

// One part of a z3801.log, whole lines from a line start, parsed apart from the others so that
// parts can be parsed side by side: its records went into a slice of the storage that
// JoinLogParts makes the log's records from, and what a run needs from the parts before and after
// it is kept.
struct LogPart {
  LogFormat format = LogFormat::kMinuteLog;  // a record log (its header first) is not parsed here
  std::size_t records = 0;
  std::size_t skippedLines = 0;
  // Whether skipped lines came before the part's first record, and the samples they held.
  bool skippedFirst = false;
  std::size_t samplesSkippedFirst = 0;
  // The runs that skipped lines start after the first record, as indices into the part.
  std::vector<std::size_t> runStarts;
  std::vector<std::size_t> samplesSkippedBeforeRun;
  // Whether skipped lines came after the last record (or, without a record, anywhere in the part),
  // and the samples they held.
  bool skippedLast = false;
  std::size_t samplesSkippedLast = 0;
  // The part held more records than its slice, or ended inside a line without being the file's
  // last: the file changed while it was read, and the parts do not fit together.
  bool spoilt = false;
};

// ParseLog's work on bytes that come in pieces: each complete line is parsed as it comes.
class LogParser {
 public:
  explicit LogParser(std::size_t sizeHint = 0);  // the bytes expected, when known
  // A parser of one part (FinishPart), its records written into slice; firstOfFile: the part
  // starts the file, whose first line may be a header.
  LogParser(std::span<LogRecord> slice, bool firstOfFile);
  void Feed(std::string_view bytes);
  LogContents Finish();
  // lastOfFile: the part ends the file, where a line without its line end is being written.
  LogPart FinishPart(bool lastOfFile);

 private:
  void Line(std::string_view line, bool ended);
  void RecordLogLine(std::string_view line, bool ended);
  void AddRecord(const LogRecord& record);

  LogContents log_;
  std::string pending_;  // the start of a line that the next bytes end
  bool firstLine_ = true;
  bool gap_ = true;                 // the next record starts a run
  std::size_t samplesSkipped_ = 0;  // by the skipped lines since the last record
  // The last UTC field read and its value; at first one that is true of itself, so that a line
  // matching the field before any record gets the value its field has (12 NUL bytes would not).
  char lastUtcField_[12] = {'1', '9', '7', '0', '0', '1', '0', '1', '0', '0', '0', '0'};
  std::int64_t lastUtcSeconds_ = 0;
  double efc_ = kNoReading;
  bool inHoldover_ = false;
  // A part's parser: its records, and what came before its first one.
  bool inPart_ = false;
  std::span<LogRecord> slice_;
  LogPart part_;
};

// The log from its parts, in file order: slices[i] is where part i's records begin in storage
// (parts[i].records of them), the slices in order without overlap. The records are moved together
// in storage, which becomes the log's records; the runs and skipped lines come out as ParseLog
// gives them for the whole.
LogContents JoinLogParts(std::vector<LogRecord> storage, std::span<const std::size_t> slices,
                         std::span<const LogPart> parts);

// Reads the file at path (a pipe too) and parses it; ToolError "<path>: <reason>". A stop signal
// noted while it waits for more bytes throws StopRequested.
LogContents ReadLogFile(const std::string& path);

// ReadLogFile in two steps: the file opened (its descriptor, the caller's to close; info what
// fstat says of it), then read to its end and parsed.
int OpenLogFile(const std::string& path, struct stat& info);
LogContents ReadOpenLogFile(int fd, const std::string& path, const struct stat& info);

}  // namespace monitor::logtools
