// The record log (--records FILE): one CSV line per reading as it is handled, with the moment its
// line end was taken, the query, the raw reply, the stored value and the poll step; a header line
// starts each run. z3801.log is not touched by it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "quillet/quillet.h"

namespace monitor {

inline constexpr std::string_view kRecordHeader = "UTC,QUERY,REPLY,VALUE,STEP";
inline constexpr std::string_view kRecordLineEnd = "\r\n";

// One record line, its line end included.
std::string RecordLine(std::chrono::system_clock::time_point at, const QuilletReading& reading);

// The file itself: opened with O_APPEND, a header at each run's start and on a new file, and each
// line written out when it is made. A rotation is followed: before each line the name is checked
// to still lead to the open file, and a file moved away is replaced by a new one with a header.
// A failed write is told through `failed` (once until a write succeeds again) and the next line
// tries anew; the program goes on.
class RecordFile {
 public:
  using FailureNotice = std::function<void(const std::string& reason)>;
  RecordFile(std::string path, FailureNotice failed);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens the file and writes the run's header. Returns "" or the failure ("FILE: reason").
  std::string Open();
  void Write(std::string_view line);

 private:
  // Opens `path_` when nothing is open or the name leads elsewhere (a new, empty file gets the
  // header, and headerWritten says so); 0 or the errno.
  int FollowName(bool& headerWritten);
  int WriteAll(std::string_view bytes);
  void Failed(int error);

  std::string path_;
  FailureNotice failed_;
  int fd_ = -1;
  bool failing_ = false;
};

}  // namespace monitor
