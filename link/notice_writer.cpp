// Writing a line without waiting, whatever standard error is. The descriptor's own flags are left
// alone: it is shared with the shell and every other program on the same terminal or pipe, and
// making it non-blocking would make their writes fail.
#include "link/notice_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace monitor {
namespace {

// Bytes written at once, 0 when nothing could be, -1 on an error (nobody reading any more).
ssize_t WriteAtOnce(int fd, std::string_view text) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  ssize_t n;
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
    // A file takes what it is given without waiting for a reader; written through the shared
    // descriptor, so its offset and appending stay the shell's.
    do {
      n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    return n;
  }
  if (S_ISSOCK(info.st_mode)) {
    do {
      n = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : n;
  }
  // A pipe, a FIFO or a terminal: opened again, non-blocking, as a description of our own.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0) {
    do {
      n = ::write(own, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    ::close(own);
    return n < 0 && (error == EAGAIN || error == EWOULDBLOCK) ? 0 : n;
  }
  if (errno == ENXIO) return -1;  // a FIFO nobody reads
  // Without /proc: only when there is room, which a line of a notice's size then finds.
  pollfd out{fd, POLLOUT, 0};
  if (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) return 0;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

NoticeWriter::NoticeWriter(int fd, std::string_view programName)
    : fd_(fd), programName_(programName) {}

bool NoticeWriter::Write(std::string_view line) {
  std::lock_guard lock(mutex_);
  return WriteLocked(line);
}

void NoticeWriter::WriteDroppedCount() {
  std::lock_guard lock(mutex_);
  if (dropped_ > 0 || !unfinished_.empty()) {
    // Not a line of its own: a failed attempt must not count itself.
    const std::uint64_t dropped = dropped_;
    if (!WriteLocked("")) dropped_ = dropped;
  }
}

bool NoticeWriter::WriteLocked(std::string_view line) {
  if (!unfinished_.empty()) {
    const ssize_t n = WriteAtOnce(fd_, unfinished_);
    if (n > 0) unfinished_.erase(0, static_cast<std::size_t>(n));
    if (!unfinished_.empty()) {
      ++dropped_;
      return false;
    }
  }
  std::string text;
  if (dropped_ > 0) {
    if (!programName_.empty()) text += programName_ + ": ";
    text += std::to_string(dropped_) + (dropped_ == 1 ? " line" : " lines") +
            " dropped: standard error was not being read\n";
  }
  text += line;
  if (text.empty()) return true;
  const ssize_t n = WriteAtOnce(fd_, text);
  if (n <= 0) {
    ++dropped_;
    return false;
  }
  dropped_ = 0;
  unfinished_ = text.substr(static_cast<std::size_t>(n));
  return true;
}

std::uint64_t NoticeWriter::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace monitor
