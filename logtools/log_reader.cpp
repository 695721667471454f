// Reading the log: the file read whole in large blocks, then a scan for line ends with each line
// checked field by field in place, so a line costs no allocation; only the record vector grows.
#include "logtools/log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "common/descriptor.h"
#include "common/huge_pages.h"
#include "logtools/record_log.h"
#include "logtools/stop_request.h"
#include "logtools/tool_error.h"
#include "logtools/utc_time.h"

namespace monitor::logtools {
namespace {

constexpr std::size_t kUtcFieldLength = 12;
constexpr std::size_t kReadBlockBytes = 1 << 20;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int Digits(std::string_view text) {
  int value = 0;
  for (char c : text)
    value = value * 10 + (c - '0');
  return value;
}

// The powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMostExactPower = 22;
constexpr std::uint64_t kMostExactMantissa = std::uint64_t{1} << 53;

// The value of digits [point digits] [e exponent] when it comes from one correctly rounded
// operation on two exact doubles (an integer below 2^53 and a power of ten up to 22), which is
// what from_chars gives too; false otherwise, for from_chars to decide. (A flag and an out
// parameter, not an optional: the optional's flag byte, stored and then loaded with its value as
// one word, stalled every call on the log's two million numbers.)
bool FastDecimal(std::string_view text, double& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::uint64_t mantissa = 0;
  int digits = 0;
  int scale = 0;
  for (; p < end && IsDigit(*p); ++p, ++digits)
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  if (p < end && *p == '.') {
    for (++p; p < end && IsDigit(*p); ++p, ++digits, --scale)
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (digits == 0 || digits > 19) return false;
  if (p < end) {
    if (*p != 'e' && *p != 'E') return false;
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || end - p > 3) return false;
    int exponent = 0;
    for (; p < end; ++p) {
      if (!IsDigit(*p)) return false;
      exponent = exponent * 10 + (*p - '0');
    }
    scale += negative ? -exponent : exponent;
  }
  if (mantissa >= kMostExactMantissa || scale < -kMostExactPower || scale > kMostExactPower) {
    return false;
  }
  const double m = static_cast<double>(mantissa);
  value = scale < 0 ? m / kExactPowersOfTen[-scale] : m * kExactPowersOfTen[scale];
  return true;
}

// ParseStrictNumber's work, its result in value.
bool StrictNumber(std::string_view field, double& value) {
  std::size_t start = 0;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) start = 1;
  // from_chars would also take "inf" and "nan", which no receiver sends as a reading.
  if (start == field.size() || !(IsDigit(field[start]) || field[start] == '.')) return false;
  if (!FastDecimal(field.substr(start), value)) {
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data() + start, end, value);
    if (error != std::errc() || stop != end) return false;
  }
  if (value == 0) {
    value = 0.0;
  } else if (field[0] == '-') {
    value = -value;
  }
  return true;
}

// open() waits on a FIFO until a writer comes; a stop signal ends that wait.
int OpenForReading(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) throw SystemError(path, errno);
    ThrowIfStopRequested();
  }
}

// The samples a line that is not a record held: its UTC fields, one at least.
std::size_t SamplesHeld(std::string_view line) {
  std::size_t fields = 0;
  while (!line.empty()) {
    const std::size_t comma = line.find(',');
    if (ParseUtcMinute(line.substr(0, comma))) ++fields;
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return std::max<std::size_t>(fields, 1);
}

}  // namespace

ToolError SystemError(std::string_view subject, int error) {
  return ToolError(subject, std::strerror(error));
}

std::span<const LogRecord> LogContents::Run(std::size_t r) const {
  const std::size_t begin = runStarts[r];
  const std::size_t end = r + 1 < runStarts.size() ? runStarts[r + 1] : records.size();
  return std::span<const LogRecord>(records).subspan(begin, end - begin);
}

std::optional<std::int64_t> ParseUtcMinute(std::string_view field) {
  if (field.size() != kUtcFieldLength) return std::nullopt;
  for (char c : field) {
    if (!IsDigit(c)) return std::nullopt;
  }
  return UtcSeconds(Digits(field.substr(0, 4)), Digits(field.substr(4, 2)),
                    Digits(field.substr(6, 2)), Digits(field.substr(8, 2)),
                    Digits(field.substr(10, 2)), 0);
}

std::optional<double> ParseStrictNumber(std::string_view field) {
  double value = 0;
  if (!StrictNumber(field, value)) return std::nullopt;
  return value;
}

namespace {

// The fields after the UTC field, whose value is known, into record; false where the line has
// not two more fields that are numbers. A comma after the second one leaves no number in the
// last field, so there is no need to look for one: a search for each comma cost a library call,
// more than the short line itself.
bool RecordLineAt(std::string_view line, std::int64_t utcSeconds, LogRecord& record) {
  if (line.size() <= kUtcFieldLength || line[kUtcFieldLength] != ',') return false;
  std::size_t second = kUtcFieldLength + 1;
  while (second < line.size() && line[second] != ',')
    ++second;
  if (second == line.size()) return false;
  record.utcSeconds = utcSeconds;
  return StrictNumber(line.substr(kUtcFieldLength + 1, second - kUtcFieldLength - 1), record.efc) &&
         StrictNumber(line.substr(second + 1), record.ppsSeconds);
}

}  // namespace

std::optional<LogRecord> ParseRecordLine(std::string_view line) {
  const auto utc = ParseUtcMinute(line.substr(0, line.find(',')));
  LogRecord record;
  if (!utc || !RecordLineAt(line, *utc, record)) return std::nullopt;
  return record;
}

LogParser::LogParser(std::size_t sizeHint) {
  // Capacity that is never used costs address space only, no memory.
  log_.records.reserve(sizeHint / kShortestRecordLineBytes + 1);
  AdviseHugePages(log_.records.data(), log_.records.capacity() * sizeof(LogRecord));
}

LogParser::LogParser(std::span<LogRecord> slice, bool firstOfFile)
    : firstLine_(firstOfFile), gap_(false), inPart_(true), slice_(slice) {}

void LogParser::Feed(std::string_view bytes) {
  if (!pending_.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    if (found == nullptr) {
      pending_.append(bytes);
      return;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    pending_.append(bytes.substr(0, length));
    Line(pending_, true);
    pending_.clear();
    bytes.remove_prefix(length + 1);
  }
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    if (found == nullptr) {
      pending_.assign(bytes);
      return;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    Line(bytes.substr(0, length), true);
    bytes.remove_prefix(length + 1);
  }
}

LogContents LogParser::Finish() {
  if (!pending_.empty()) Line(pending_, false);
  pending_.clear();
  return std::move(log_);
}

LogPart LogParser::FinishPart(bool lastOfFile) {
  if (!pending_.empty()) {
    if (lastOfFile) {
      Line(pending_, false);
    } else {
      part_.spoilt = true;
    }
  }
  pending_.clear();
  part_.format = log_.format;
  part_.skippedLines = log_.skippedLines;
  part_.runStarts = std::move(log_.runStarts);
  part_.samplesSkippedBeforeRun = std::move(log_.samplesSkippedBeforeRun);
  part_.skippedLast = gap_;
  part_.samplesSkippedLast = samplesSkipped_;
  return std::move(part_);
}

void LogParser::AddRecord(const LogRecord& record) {
  if (!inPart_) {
    log_.records.push_back(record);
    return;
  }
  if (part_.records == slice_.size()) {
    part_.spoilt = true;
    return;
  }
  slice_[part_.records++] = record;
}

void LogParser::Line(std::string_view line, bool ended) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const bool first = firstLine_;
  firstLine_ = false;
  if (first && ended && line == kLogHeader) return;
  if (first && ended && line == kRecordLogHeader) {
    log_.format = LogFormat::kRecordLog;
    return;
  }
  if (log_.format == LogFormat::kRecordLog) {
    RecordLogLine(line, ended);
    return;
  }
  LogRecord record;
  bool isRecord = false;
  if (ended) {
    // Neighbouring records mostly share their minute: its calendar is worked out once.
    if (line.size() > kUtcFieldLength && line[kUtcFieldLength] == ',' &&
        line.substr(0, kUtcFieldLength) == std::string_view(lastUtcField_, kUtcFieldLength)) {
      isRecord = RecordLineAt(line, lastUtcSeconds_, record);
    } else if (const auto parsed = ParseRecordLine(line)) {
      record = *parsed;
      isRecord = true;
      if (line.size() > kUtcFieldLength) {
        std::memcpy(lastUtcField_, line.data(), kUtcFieldLength);
        lastUtcSeconds_ = record.utcSeconds;
      }
    }
  }
  if (!isRecord) {
    ++log_.skippedLines;
    gap_ = true;
    samplesSkipped_ += SamplesHeld(line);
    return;
  }
  if (inPart_ && part_.records == 0) {
    // Whether this record starts a run depends on the parts before: JoinLogParts decides.
    part_.skippedFirst = gap_;
    part_.samplesSkippedFirst = samplesSkipped_;
  } else if (gap_) {
    const std::size_t at = inPart_ ? part_.records : log_.records.size();
    log_.runStarts.push_back(at);
    log_.samplesSkippedBeforeRun.push_back(
        !inPart_ && log_.runStarts.size() == 1 ? 0 : samplesSkipped_);
  }
  samplesSkipped_ = 0;
  gap_ = false;
  AddRecord(record);
}

void LogParser::RecordLogLine(std::string_view line, bool ended) {
  if (inPart_) return;  // a record log is read whole, its readings carried from line to line
  if (ended && line == kRecordLogHeader) return;  // a run of Quillet appending
  const auto reading = ended ? ParseReadingLine(line) : std::nullopt;
  if (!reading) {
    ++log_.skippedLines;
    return;
  }
  if (reading->step == kEfcStep) efc_ = reading->value;
  if (reading->step == kHoldoverStep) inHoldover_ = reading->value > 0;
  if (reading->step != kTimeIntervalStep) return;
  if (log_.records.empty()) {
    log_.runStarts.push_back(0);
    log_.samplesSkippedBeforeRun.push_back(0);
  }
  LogRecord record;
  // Floor division, so that a time before 1970 keeps milliseconds 0-999.
  const std::int64_t ms = reading->utcMilliseconds;
  record.utcSeconds = (ms >= 0 ? ms : ms - 999) / 1000;
  record.utcMillisecond = static_cast<std::uint16_t>(ms - record.utcSeconds * 1000);
  record.efc = efc_;
  record.ppsSeconds = reading->value;
  record.inHoldover = inHoldover_;
  log_.records.push_back(record);
}

LogContents JoinLogParts(std::vector<LogRecord> storage, std::span<const std::size_t> slices,
                         std::span<const LogPart> parts) {
  LogContents log;
  std::size_t joined = 0;
  // As the serial parser's state at the end of the parts so far: skipped lines since the last
  // record (at first, the log's start) and the samples they held.
  bool gap = true;
  std::size_t samplesSkipped = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const LogPart& part = parts[i];
    log.skippedLines += part.skippedLines;
    if (part.records == 0) {
      gap |= part.skippedLast;
      samplesSkipped += part.samplesSkippedLast;
      continue;
    }
    if (slices[i] != joined) {
      std::memmove(storage.data() + joined, storage.data() + slices[i],
                   part.records * sizeof(LogRecord));
    }
    if (gap || part.skippedFirst) {
      log.runStarts.push_back(joined);
      log.samplesSkippedBeforeRun.push_back(
          log.runStarts.size() == 1 ? 0 : samplesSkipped + part.samplesSkippedFirst);
    }
    for (std::size_t r = 0; r < part.runStarts.size(); ++r) {
      log.runStarts.push_back(joined + part.runStarts[r]);
      log.samplesSkippedBeforeRun.push_back(part.samplesSkippedBeforeRun[r]);
    }
    gap = part.skippedLast;
    samplesSkipped = part.samplesSkippedLast;
    joined += part.records;
  }
  storage.resize(joined);
  log.records = std::move(storage);
  return log;
}

LogContents ParseLog(std::string_view bytes) {
  LogParser parser(bytes.size());
  parser.Feed(bytes);
  return parser.Finish();
}

int OpenLogFile(const std::string& path, struct stat& info) {
  Descriptor file(OpenForReading(path));
  if (::fstat(file.get(), &info) != 0) throw SystemError(path, errno);
  if (S_ISDIR(info.st_mode)) throw SystemError(path, EISDIR);
  return file.release();
}

LogContents ReadLogFile(const std::string& path) {
  struct stat info {};
  Descriptor file(OpenLogFile(path, info));
  return ReadOpenLogFile(file.get(), path, info);
}

// The file read in large blocks, each parsed as it comes, so that the file's bytes are never all
// held. (A mapping would save the copy, but a monitor starting again in the same folder cuts the
// log short, and a mapped page past the new end would kill the reader with SIGBUS.) A stop signal
// interrupts a read that waits on a pipe or a FIFO, and ends the reading there.
LogContents ReadOpenLogFile(int fd, const std::string& path, const struct stat& info) {
  const auto sizeHint = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
  LogParser parser(sizeHint);
  std::string block(kReadBlockBytes, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n > 0) {
      parser.Feed(std::string_view(block.data(), static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) break;
    if (errno != EINTR) throw SystemError(path, errno);
    ThrowIfStopRequested();
  }
  ThrowIfStopRequested();
  return parser.Finish();
}

}  // namespace monitor::logtools
