// The record log's lines and its file; see record_log.h.
#include "quillet/record_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/utc_text.h"

namespace monitor {
namespace {

constexpr mode_t kCreateMode = 0666;  // narrowed by the umask
constexpr int kTimeCodeStep = 4;

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The shortest text that reads back to the very value stored, in the stored precision.
void AppendShortest(std::string& out, const QuilletReading& reading) {
  std::array<char, 64> text{};
  const auto result =
      reading.singlePrecision
          ? std::to_chars(text.data(), text.data() + text.size(), static_cast<float>(reading.value))
          : std::to_chars(text.data(), text.data() + text.size(), reading.value);
  out.append(text.data(), result.ptr);
}

std::string HeaderLine() {
  return std::string(kRecordHeader) + std::string(kRecordLineEnd);
}

}  // namespace

std::string RecordLine(std::chrono::system_clock::time_point at, const QuilletReading& reading) {
  std::string line = UtcMillisecondsText(at);
  line += ',';
  line += reading.query;
  line += ',';
  AppendQuoted(line, reading.reply);
  line += ',';
  if (reading.step == kTimeCodeStep) {
    AppendQuoted(line, reading.timeCode);
  } else {
    AppendShortest(line, reading);
  }
  line += ',';
  line += static_cast<char>('0' + reading.step);
  line += kRecordLineEnd;
  return line;
}

RecordFile::RecordFile(std::string path, FailureNotice failed)
    : path_(std::move(path)), failed_(std::move(failed)) {}

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RecordFile::Open() {
  bool headerWritten = false;
  int error = FollowName(headerWritten);
  if (error == 0 && !headerWritten) error = WriteAll(HeaderLine());
  return error == 0 ? std::string() : path_ + ": " + std::strerror(error);
}

int RecordFile::FollowName(bool& headerWritten) {
  struct stat named {};
  if (fd_ >= 0) {
    struct stat open {};
    if (::stat(path_.c_str(), &named) == 0 && ::fstat(fd_, &open) == 0 &&
        named.st_dev == open.st_dev && named.st_ino == open.st_ino) {
      return 0;
    }
    ::close(fd_);
    fd_ = -1;
  }
  int fd;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, kCreateMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  fd_ = fd;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || info.st_size > 0) return 0;
  headerWritten = true;
  return WriteAll(HeaderLine());
}

int RecordFile::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

void RecordFile::Write(std::string_view line) {
  bool headerWritten = false;
  int error = FollowName(headerWritten);
  if (error == 0) error = WriteAll(line);
  if (error != 0) {
    Failed(error);
    return;
  }
  failing_ = false;
}

void RecordFile::Failed(int error) {
  if (failing_) return;
  failing_ = true;
  if (failed_) failed_(path_ + ": " + std::strerror(error));
}

}  // namespace monitor
