// The log "z3801.log": a header line, then the time-code, EFC and PPS pieces cut from the replies,
// passed through a 512-byte buffer that is written out at each record line's end, when full and
// at close.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "quillet/rotation_following_file.h"

namespace monitor {

inline constexpr std::string_view kLogFileName = "z3801.log";
inline constexpr std::string_view kLogHeader = "UTC,EFC,PPS";
inline constexpr std::string_view kLogLineEnd = "\r\n";

// Where the blocks go; a file on disk, or memory in tests.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Creates the file when it is missing; an earlier file is not cut here. Throws FatalError.
  virtual void Open() = 0;
  // The first write cuts an earlier file to length 0 just before writing. Throws FatalError.
  virtual void Write(std::string_view bytes) = 0;
  // Throws FatalError when the system says that written bytes were lost.
  virtual void Close() = 0;
  // True while nothing was written to a file that held an earlier run's bytes.
  virtual bool EarlierFileUntouched() const { return false; }
};

// "z3801.log" in the working directory, replaced by a run or appended to, following a rotation.
class LogFile : public LogSink {
 public:
  explicit LogFile(EarlierLog earlier = EarlierLog::kReplace);
  void Open() override { file_.Open(); }
  void Write(std::string_view bytes) override { file_.Write(bytes); }
  void Close() override { file_.Close(); }
  bool EarlierFileUntouched() const override { return file_.EarlierFileUntouched(); }

 private:
  RotationFollowingFile file_;
};

class Log {
 public:
  static constexpr std::size_t kBufferBytes = 512;

  explicit Log(LogSink& sink) : sink_(sink) {}
  void CreateLog();
  void AppendLog(std::string_view text);
  // Adds CR LF and writes the buffer out: the record line reaches the file.
  void EndLogLine();
  // Writes out what the buffer holds and closes the file; does nothing when not open. A run that
  // wrote no record line leaves an earlier file as it was: the buffer is then given up.
  void CloseLog();
  bool IsOpen() const { return open_; }
  // Record lines that reached the sink.
  long long RecordLinesWritten() const { return recordLinesWritten_; }

 private:
  // Writes the buffer to the sink; when that fails the log is closed and the error goes on.
  void WriteOut();

  LogSink& sink_;
  bool open_ = false;
  std::array<char, kBufferBytes> buffer_{};
  std::size_t used_ = 0;
  long long recordLinesWritten_ = 0;
};

}  // namespace monitor
