// The log: every byte passes through a 512-byte buffer that goes out in one write at the end of
// each record line, when a 513th byte arrives and at close; LogFile puts the writes into
// "z3801.log" in the working directory.
#include "quillet/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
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
  if (used_ > 0) WriteOut();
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
//
// How system errors become messages:
//   open:   EACCES, EPERM, EROFS, EISDIR, ETXTBSY       -> "Path/File access error"
//           EMFILE, ENFILE (no descriptor left),
//           ENOSPC, EDQUOT (no directory entry)         -> "Too many files"
//           any other                                   -> "Path/File access error"
//   lock:   flock held by another program (EWOULDBLOCK) -> "Permission denied"
//   cut:    any failure of ftruncate                    -> "Path/File access error"
//   write:  ENOSPC, EFBIG, EDQUOT, or no progress       -> "Disk full"
//           any other                                   -> "Path/File access error"
//   close:  ENOSPC, EDQUOT (delayed write errors)       -> "Disk full"
//           EIO                                         -> "Path/File access error"
// Every failure after the open closes the file first. The detail is the file's name and the
// system's reason ("z3801.log: No space left on device").

namespace {

constexpr mode_t kCreateMode = 0666;  // narrowed by the umask, as for any file a user creates

// "z3801.log: Read-only file system": the detail of every failure here.
std::string Reason(int error) {
  return std::string(kLogFileName) + ": " + std::strerror(error);
}

[[noreturn]] void Fail(int& fd, std::string_view message, std::string detail) {
  if (fd >= 0) ::close(fd);
  fd = -1;
  throw FatalError(message, std::move(detail));
}

std::string_view OpenMessage(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOSPC:
    case EDQUOT:
      return message::kTooManyFiles;
    default:
      return message::kPathFileAccessError;
  }
}

}  // namespace

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

void LogFile::Open() {
  if (fd_ >= 0) return;
  const std::string name(kLogFileName);
  // O_NONBLOCK only for the open itself, so a FIFO in the file's place cannot hang the program.
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, kCreateMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    throw FatalError(OpenMessage(error), Reason(error));
  }

  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    Fail(fd, message::kPathFileAccessError, Reason(errno));
  }

  // Held until Close: a second monitor in the same folder would interleave its blocks with ours.
  // A file system without flock support (ENOLCK, EOPNOTSUPP) is used without the lock, and a
  // device in the file's place (/dev/null, /dev/full) is shared by every program, so not locked.
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  int locked = 0;
  while (regular && (locked = ::flock(fd, LOCK_EX | LOCK_NB)) < 0 && errno == EINTR) {
  }
  if (locked < 0 && errno == EWOULDBLOCK) {
    Fail(fd, message::kPermissionDenied, std::string(kLogFileName) + ": locked by another program");
  }

  fd_ = fd;
  cut_ = false;
}

void LogFile::Write(std::string_view bytes) {
  if (fd_ < 0) throw FatalError(message::kPathFileAccessError, Reason(EBADF));
  if (!cut_) {
    // Only a regular file is cut; a device such as /dev/full has no length.
    struct stat info {};
    if (::fstat(fd_, &info) < 0) Fail(fd_, message::kPathFileAccessError, Reason(errno));
    if (S_ISREG(info.st_mode)) {
      int cut;
      do {
        cut = ::ftruncate(fd_, 0);
      } while (cut < 0 && errno == EINTR);
      if (cut < 0) Fail(fd_, message::kPathFileAccessError, Reason(errno));
    }
    cut_ = true;
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const bool full = errno == ENOSPC || errno == EFBIG || errno == EDQUOT;
      Fail(fd_, full ? message::kDiskFull : message::kPathFileAccessError, Reason(errno));
    }
    // A write that makes no progress at all is a full disk that did not say so.
    if (written == 0) Fail(fd_, message::kDiskFull, Reason(ENOSPC));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void LogFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  // Linux frees the descriptor even when close reports an error, so it is never retried; the
  // error is still reported, as it means written bytes may not have reached the file.
  if (::close(fd) < 0) {
    if (errno == ENOSPC || errno == EDQUOT) throw FatalError(message::kDiskFull, Reason(errno));
    if (errno == EIO) throw FatalError(message::kPathFileAccessError, Reason(errno));
  }
}

}  // namespace monitor
