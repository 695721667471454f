// The log: every byte passes through a 512-byte buffer that goes out in one write at the end of
// each record line, when a 513th byte arrives and at close; LogFile puts the writes into
// "z3801.log" in the working directory (quillet/rotation_following_file.h).
#include "quillet/log.h"

#include <string>

#include "common/fatal_error.h"

namespace monitor {

// ---------------------------------------------------------------------------------------------
// Log

void Log::CreateLog() {
  if (open_) return;
  sink_.Open();
  open_ = true;
  used_ = 0;
  // The header's line end is no write-out: until the first record line ends, an earlier file
  // stays as it was.
  AppendLog(kLogHeader);
  AppendLog(kLogLineEnd);
}

void Log::AppendLog(std::string_view text) {
  if (!open_) return;
  while (!text.empty()) {
    if (used_ == kBufferBytes) WriteOut();
    const std::size_t room = kBufferBytes - used_;
    const std::size_t count = text.size() < room ? text.size() : room;
    text.copy(buffer_.data() + used_, count);
    used_ += count;
    text.remove_prefix(count);
  }
}

// Each record line goes out when it ends, so a power cut or SIGKILL loses at most the line in
// progress. No fsync: the kernel writes it back within seconds, and a flash card is not worn out
// by a sync per line.
void Log::EndLogLine() {
  AppendLog(kLogLineEnd);
  if (!open_) return;
  if (used_ > 0) WriteOut();
  ++recordLinesWritten_;
}

void Log::CloseLog() {
  if (!open_) return;
  if (used_ > 0 && !sink_.EarlierFileUntouched()) WriteOut();
  used_ = 0;
  open_ = false;
  sink_.Close();
}

// A failed write-out leaves the log closed, so that the fatal error report's CloseLog does not
// try the same write again; the bytes that could not be written are given up.
void Log::WriteOut() {
  try {
    sink_.Write(std::string_view(buffer_.data(), used_));
  } catch (...) {
    open_ = false;
    used_ = 0;
    sink_.Close();
    throw;
  }
  used_ = 0;
}

// ---------------------------------------------------------------------------------------------
// LogFile

LogFile::LogFile(EarlierLog earlier)
    : file_(std::string(kLogFileName), std::string(kLogHeader) + std::string(kLogLineEnd),
            earlier) {}

}  // namespace monitor
