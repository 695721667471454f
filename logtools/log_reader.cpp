// Reading the log: the file read whole in large blocks, then a scan for line ends with each line
// checked field by field in place, so a line costs no allocation; only the record vector grows.
#include "logtools/log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "common/descriptor.h"
#include "logtools/stop_request.h"
#include "logtools/tool_error.h"

namespace monitor::logtools {
namespace {

constexpr std::size_t kUtcFieldLength = 12;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kSecondsPerDay = 86400;
// A full record line is 33 bytes with its line end; a guess that saves most regrowth.
constexpr std::size_t kTypicalLineBytes = 33;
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

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar: years counted from March,
// so that the leap day ends a year, in 400-year eras of 146097 days.
std::int64_t DaysSinceEpoch(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t monthFromMarch = (month + 9) % 12;
  const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  constexpr std::int64_t kDaysFromYear0ToEpoch = 719468;
  return era * 146097 + dayOfEra - kDaysFromYear0ToEpoch;
}

// Removes the log's header from the front of bytes, when it is there as a whole line.
std::string_view WithoutHeader(std::string_view bytes) {
  if (!bytes.starts_with(kLogHeader)) return bytes;
  std::string_view rest = bytes.substr(kLogHeader.size());
  if (rest.starts_with("\r\n")) return rest.substr(2);
  if (rest.starts_with("\n")) return rest.substr(1);
  return bytes;
}

// The whole file in one buffer, read in large blocks. (A mapping would save the copy, but a
// monitor starting again in the same folder cuts the log short, and a mapped page past the new end
// would kill the reader with SIGBUS.) A stop signal interrupts a read that waits on a pipe or a
// FIFO, and ends the reading there.
std::string ReadInBlocks(int fd, const std::string& path, std::size_t sizeHint) {
  std::string bytes;
  bytes.reserve(sizeHint + kReadBlockBytes);
  std::size_t used = 0;
  for (;;) {
    bytes.resize(used + kReadBlockBytes);
    const ssize_t n = ::read(fd, bytes.data() + used, kReadBlockBytes);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno != EINTR) throw SystemError(path, errno);
    ThrowIfStopRequested();
  }
  bytes.resize(used);
  ThrowIfStopRequested();
  return bytes;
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
  const int year = Digits(field.substr(0, 4));
  const int month = Digits(field.substr(4, 2));
  const int day = Digits(field.substr(6, 2));
  const int hour = Digits(field.substr(8, 2));
  const int minute = Digits(field.substr(10, 2));
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59) {
    return std::nullopt;
  }
  return DaysSinceEpoch(year, month, day) * kSecondsPerDay +
         (hour * std::int64_t{60} + minute) * kSecondsPerMinute;
}

std::optional<double> ParseStrictNumber(std::string_view field) {
  std::size_t start = 0;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) start = 1;
  // from_chars would also take "inf" and "nan", which no receiver sends as a reading.
  if (start == field.size() || !(IsDigit(field[start]) || field[start] == '.')) {
    return std::nullopt;
  }
  double value = 0;
  const char* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data() + start, end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  if (value == 0) return 0.0;
  return field[0] == '-' ? -value : value;
}

std::optional<LogRecord> ParseRecordLine(std::string_view line) {
  const std::size_t first = line.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = line.find(',', first + 1);
  if (second == std::string_view::npos || line.find(',', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto utc = ParseUtcMinute(line.substr(0, first));
  if (!utc) return std::nullopt;
  const auto efc = ParseStrictNumber(line.substr(first + 1, second - first - 1));
  if (!efc) return std::nullopt;
  const auto pps = ParseStrictNumber(line.substr(second + 1));
  if (!pps) return std::nullopt;
  return LogRecord{*utc, *efc, *pps};
}

LogContents ParseLog(std::string_view bytes) {
  LogContents log;
  log.records.reserve(bytes.size() / kTypicalLineBytes + 1);
  std::string_view rest = WithoutHeader(bytes);
  bool gap = true;  // the first record starts a run
  while (!rest.empty()) {
    const void* found = std::memchr(rest.data(), '\n', rest.size());
    std::string_view line = rest;
    bool ended = false;
    if (found != nullptr) {
      const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - rest.data());
      line = rest.substr(0, length);
      rest.remove_prefix(length + 1);
      ended = true;
    } else {
      rest = {};
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto record = ended ? ParseRecordLine(line) : std::nullopt;
    if (!record) {
      ++log.skippedLines;
      gap = true;
      continue;
    }
    if (gap) log.runStarts.push_back(log.records.size());
    gap = false;
    log.records.push_back(*record);
  }
  return log;
}

LogContents ReadLogFile(const std::string& path) {
  Descriptor file(OpenForReading(path));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw SystemError(path, errno);
  if (S_ISDIR(info.st_mode)) throw SystemError(path, EISDIR);
  const auto sizeHint = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
  return ParseLog(ReadInBlocks(file.get(), path, sizeHint));
}

}  // namespace monitor::logtools
