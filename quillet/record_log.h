// The record log (--records FILE): one CSV line per reading as it is handled, with the moment its
// line end was taken, the query, the raw reply, the stored value and the poll step; a header line
// starts each run. z3801.log is not touched by it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "quillet/quillet.h"
#include "quillet/rotation_following_file.h"

namespace monitor {

inline constexpr std::string_view kRecordHeader = "UTC,QUERY,REPLY,VALUE,STEP";
inline constexpr std::string_view kRecordLineEnd = "\r\n";

// One record line, its line end included.
std::string RecordLine(std::chrono::system_clock::time_point at, const QuilletReading& reading);

// The file itself: appended to (O_APPEND), following a rotation (rotation_following_file.h), with
// a header at each run's start and on a new file, each line written out when it is made. A failed
// write is told through `failed` (once until a write succeeds again) and the next line opens the
// file anew; the program goes on.
class RecordFile {
 public:
  using FailureNotice = std::function<void(const std::string& reason)>;
  RecordFile(std::string path, FailureNotice failed);

  // Opens the file and writes the run's header. Throws FatalError ("--records FILE: reason").
  void Open();
  void Write(std::string_view line);

 private:
  RotationFollowingFile file_;
  FailureNotice failed_;
  bool open_ = false;
  bool failing_ = false;
};

}  // namespace monitor
