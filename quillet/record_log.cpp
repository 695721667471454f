// The record log's lines and its file; see record_log.h.
#include "quillet/record_log.h"

#include <sys/stat.h>

#include <array>
#include <charconv>

#include "common/fatal_error.h"
#include "common/utc_text.h"

namespace monitor {
namespace {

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
    : file_(std::move(path), HeaderLine(), EarlierLog::kAppend), failed_(std::move(failed)) {}

void RecordFile::Open() {
  try {
    file_.Open();
    file_.Write(HeaderLine());
  } catch (const FatalError& failure) {
    throw FatalError(failure.Message(), "--records " + failure.Detail());
  }
  open_ = true;
}

void RecordFile::Write(std::string_view line) {
  try {
    if (!open_) {
      // Opened again after a failure: within the run, so a header only on a new, empty file.
      struct stat info {};
      const bool fresh = ::stat(file_.Path().c_str(), &info) != 0 || info.st_size == 0;
      file_.Open();
      open_ = true;
      if (fresh) file_.Write(HeaderLine());
    }
    file_.Write(line);
    failing_ = false;
  } catch (const FatalError& failure) {
    open_ = false;
    if (failing_) return;
    failing_ = true;
    if (failed_) failed_(failure.Detail());
  }
}

}  // namespace monitor
