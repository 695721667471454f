// Two passes side by side over the parts: one counts each part's lines, which bounds its records
// and so places its slice; one parses it into that slice. The file is read with pread, so the
// threads share the descriptor and its offset stays at the start for the serial reading that any
// surprise falls back to.
#include "logtools/parallel_log_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/descriptor.h"
#include "common/huge_pages.h"
#include "logtools/page_population.h"
#include "logtools/record_log.h"
#include "logtools/stop_request.h"
#include "logtools/tool_error.h"

namespace monitor::logtools {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
// Below it a part costs its thread more than parsing it on this one would.
constexpr off_t kLeastPartBytes = off_t{4} << 20;

// Calls task(k) for k in [0, count), side by side; the first exception thrown goes on from here
// once all are done.
template <typename Task>
void SideBySide(std::size_t count, const Task& task) {
  std::exception_ptr failure;
  std::mutex failureLock;
  auto guarded = [&](std::size_t k) {
    try {
      task(k);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t k = 1; k < count; ++k) {
    try {
      helpers.emplace_back(guarded, k);
    } catch (const std::system_error&) {
      guarded(k);  // no thread to be had: this one does it
    }
  }
  if (count > 0) guarded(0);
  for (std::thread& helper : helpers)
    helper.join();
  if (failure) std::rethrow_exception(failure);
}

class File {
 public:
  File(int fd, const std::string& path) : fd_(fd), path_(path) {}

  // Up to bytes.size() bytes from offset; fewer only at the end of the file.
  std::size_t ReadAt(off_t offset, std::span<char> bytes) const {
    for (;;) {
      const ssize_t n = ::pread(fd_, bytes.data(), bytes.size(), offset);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw SystemError(path_, errno);
    }
  }

  // Hands [begin, end) to take in blocks; end < 0 reads on to the end of the file.
  template <typename Take>
  void ReadRange(off_t begin, off_t end, std::vector<char>& block, const Take& take) const {
    for (off_t at = begin; end < 0 || at < end;) {
      std::size_t want = block.size();
      if (end >= 0) want = std::min(want, static_cast<std::size_t>(end - at));
      const std::size_t n = ReadAt(at, std::span<char>(block.data(), want));
      if (n == 0) return;
      take(std::string_view(block.data(), n));
      at += static_cast<off_t>(n);
    }
  }

  // The first line start at offset or after it: just after a line feed at offset - 1 or later,
  // or the end of the file.
  off_t LineStartFrom(off_t offset, std::vector<char>& block) const {
    for (off_t at = offset - 1;;) {
      const std::size_t n = ReadAt(at, block);
      if (n == 0) return at;
      if (const void* found = std::memchr(block.data(), '\n', n)) {
        return at + (static_cast<const char*>(found) - block.data()) + 1;
      }
      at += static_cast<off_t>(n);
    }
  }

  bool StartsWith(std::string_view text) const {
    std::vector<char> start(text.size());
    return ReadAt(0, start) == text.size() && std::string_view(start.data(), text.size()) == text;
  }

 private:
  int fd_;
  const std::string& path_;
};

}  // namespace

LogContents ReadLogFileInParallel(const std::string& path, std::size_t threads) {
  struct stat info {};
  Descriptor descriptor(OpenLogFile(path, info));
  const File file(descriptor.get(), path);
  const off_t size = S_ISREG(info.st_mode) ? info.st_size : 0;
  const auto wanted = static_cast<std::size_t>(
      std::clamp<off_t>(size / kLeastPartBytes, 1, std::max<std::size_t>(threads, 1)));
  if (wanted < 2 || file.StartsWith(kRecordLogHeader)) {
    return ReadOpenLogFile(descriptor.get(), path, info);
  }

  // Part k is [starts[k], starts[k + 1]); the last one reads on to the end of the file, as a
  // reading of the whole would, so that it also holds a last line still being written.
  std::vector<off_t> starts{0};
  {
    std::vector<char> block(kBlockBytes);
    for (std::size_t k = 1; k < wanted; ++k) {
      const off_t near = size / static_cast<off_t>(wanted) * static_cast<off_t>(k);
      const off_t start = std::max(starts.back(), file.LineStartFrom(near, block));
      if (start >= size) break;  // one last line runs on to the end
      starts.push_back(start);
    }
  }
  const std::size_t parts = starts.size();
  starts.push_back(-1);
  if (parts < 2) return ReadOpenLogFile(descriptor.get(), path, info);

  // Each part's records are at most its line ends (a line without one is never a record), and
  // at most one a shortest record line of its bytes: lines of garbage take no room.
  std::vector<std::size_t> mostRecords(parts, 0);
  SideBySide(parts, [&](std::size_t k) {
    std::vector<char> block(kBlockBytes);
    std::size_t lineEnds = 0;
    std::size_t bytesRead = 0;
    file.ReadRange(starts[k], starts[k + 1], block, [&](std::string_view bytes) {
      lineEnds += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
      bytesRead += bytes.size();
    });
    mostRecords[k] = std::min(lineEnds, bytesRead / kShortestRecordLineBytes);
  });
  std::vector<std::size_t> slices(parts, 0);
  for (std::size_t k = 1; k < parts; ++k)
    slices[k] = slices[k - 1] + mostRecords[k - 1];
  const std::size_t capacity = slices[parts - 1] + mostRecords[parts - 1];

  std::vector<LogRecord> storage;
  storage.reserve(capacity);
  AdviseHugePages(storage.data(), capacity * sizeof(LogRecord));
  PopulateInParallel(storage.data(), capacity * sizeof(LogRecord), threads);
  storage.resize(capacity);

  std::vector<LogPart> parsed(parts);
  SideBySide(parts, [&](std::size_t k) {
    LogParser parser(std::span<LogRecord>(storage).subspan(slices[k], mostRecords[k]),
                     starts[k] == 0);
    std::vector<char> block(kBlockBytes);
    file.ReadRange(starts[k], starts[k + 1], block,
                   [&](std::string_view bytes) { parser.Feed(bytes); });
    parsed[k] = parser.FinishPart(k + 1 == parts);
  });
  ThrowIfStopRequested();
  const bool spoilt = std::any_of(parsed.begin(), parsed.end(), [](const LogPart& part) {
    return part.spoilt || part.format != LogFormat::kMinuteLog;
  });
  if (spoilt) {
    storage = {};
    return ReadOpenLogFile(descriptor.get(), path, info);
  }
  return JoinLogParts(std::move(storage), slices, parsed);
}

}  // namespace monitor::logtools
