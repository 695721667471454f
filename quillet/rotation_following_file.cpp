// The appending, rotation-following log file; see rotation_following_file.h.
//
// How system errors become messages:
//   open:   EMFILE, ENFILE (no descriptor left),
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
#include "quillet/rotation_following_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fatal_error.h"

namespace monitor {
namespace {

constexpr mode_t kCreateMode = 0666;  // narrowed by the umask, as for any file a user creates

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

bool IsRegular(int fd, off_t* size = nullptr) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (size != nullptr) *size = info.st_size;
  return true;
}

// The line end the header carries ("\r\n"), for an earlier file that ends inside a line.
std::string_view LineEndOf(std::string_view header) {
  const std::size_t last = header.find_last_not_of("\r\n");
  return last == std::string_view::npos ? header : header.substr(last + 1);
}

// Whether the file open as fd, size bytes long, ends with a line feed. It is open write-only, so
// the name is opened again to read its last byte; when that fails the file is taken to end well.
bool EndsWithLineEnd(const std::string& path, int fd, off_t size) {
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (reader < 0) return true;
  struct stat read {
  }, written{};
  char last = '\n';
  if (::fstat(reader, &read) == 0 && ::fstat(fd, &written) == 0 && read.st_ino == written.st_ino &&
      read.st_dev == written.st_dev) {
    ssize_t got;
    do {
      got = ::pread(reader, &last, 1, size - 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) last = '\n';
  }
  ::close(reader);
  return last == '\n';
}

}  // namespace

RotationFollowingFile::RotationFollowingFile(std::string path, std::string header,
                                             EarlierLog earlier)
    : path_(std::move(path)), header_(std::move(header)), earlier_(earlier) {}

RotationFollowingFile::~RotationFollowingFile() {
  if (fd_ >= 0) ::close(fd_);
}

void RotationFollowingFile::Fail(std::string_view message, int error) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  throw FatalError(message, path_ + ": " + std::strerror(error));
}

void RotationFollowingFile::Open() {
  if (fd_ >= 0) return;
  OpenUnderName();
  off_t size = 0;
  earlierBytes_ = IsRegular(fd_, &size) && size > 0;
  runWritten_ = false;
}

// Opens (creating it when missing) whatever the name leads to now, locked, as the file written.
void RotationFollowingFile::OpenUnderName() {
  // O_NONBLOCK only for the open itself, so a FIFO in the file's place cannot hang the program.
  int fd;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, kCreateMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    throw FatalError(OpenMessage(error), path_ + ": " + std::strerror(error));
  }
  fd_ = fd;
  started_ = false;

  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    Fail(message::kPathFileAccessError, errno);
  }

  // Held until Close: a second monitor in the same folder would interleave its blocks with ours.
  // A file system without flock support (ENOLCK, EOPNOTSUPP) is used without the lock, and a
  // device in the file's place (/dev/null, /dev/full) is shared by every program, so not locked.
  int locked = 0;
  const bool regular = IsRegular(fd_);
  while (regular && (locked = ::flock(fd_, LOCK_EX | LOCK_NB)) < 0 && errno == EINTR) {
  }
  if (locked < 0 && errno == EWOULDBLOCK) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw FatalError(message::kPermissionDenied, path_ + ": locked by another program");
  }
}

// A device never rotates; a name that cannot be looked up for another reason than its absence
// (a folder made unreadable) keeps the file open now, where the records still go.
bool RotationFollowingFile::NameStillLeadsToOpenFile() const {
  struct stat open {};
  if (::fstat(fd_, &open) != 0 || !S_ISREG(open.st_mode)) return true;
  struct stat named {};
  if (::stat(path_.c_str(), &named) != 0) return errno != ENOENT && errno != ENOTDIR;
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Before the first write to the file open now: an earlier file is cut at the run's first write
// when it is to be replaced; otherwise the writes go after it, on a line of their own, and a file
// taken after a rotation starts with the header.
void RotationFollowingFile::StartFile() {
  started_ = true;
  off_t size = 0;
  if (!IsRegular(fd_, &size)) return;
  if (earlier_ == EarlierLog::kReplace && !runWritten_) {
    int cut;
    do {
      cut = ::ftruncate(fd_, 0);
    } while (cut < 0 && errno == EINTR);
    if (cut < 0) Fail(message::kPathFileAccessError, errno);
    return;
  }
  if (size > 0 && !EndsWithLineEnd(path_, fd_, size)) WriteAll(LineEndOf(header_));
  if (runWritten_) WriteAll(header_);
}

void RotationFollowingFile::Write(std::string_view bytes) {
  if (fd_ < 0) throw FatalError(message::kPathFileAccessError, path_ + ": " + std::strerror(EBADF));
  if (!NameStillLeadsToOpenFile()) {
    const int moved = fd_;
    fd_ = -1;
    ::close(moved);
    OpenUnderName();
  }
  if (!started_) StartFile();
  WriteAll(bytes);
  runWritten_ = true;
}

void RotationFollowingFile::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const bool full = errno == ENOSPC || errno == EFBIG || errno == EDQUOT;
      Fail(full ? message::kDiskFull : message::kPathFileAccessError, errno);
    }
    // A write that makes no progress at all is a full disk that did not say so.
    if (written == 0) Fail(message::kDiskFull, ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void RotationFollowingFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  // Linux frees the descriptor even when close reports an error, so it is never retried; the
  // error is still reported, as it means written bytes may not have reached the file.
  if (::close(fd) < 0) {
    const int error = errno;
    if (error == ENOSPC || error == EDQUOT) {
      throw FatalError(message::kDiskFull, path_ + ": " + std::strerror(error));
    }
    if (error == EIO)
      throw FatalError(message::kPathFileAccessError, path_ + ": " + std::strerror(error));
  }
}

}  // namespace monitor
