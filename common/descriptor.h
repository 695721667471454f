// An open file descriptor owned by one scope, and the reading of one to its end that every file
// reader here shares: blocks straight into the string, a read a signal interrupted tried again.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

namespace monitor {

// Closed on every way out unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Appends what fd gives to bytes, blockBytes at a time at most, until the end of the file or
// until bytes holds limitBytes. Returns 0, or the errno of the read that failed.
inline int ReadToEnd(int fd, std::string& bytes, std::size_t blockBytes,
                     std::size_t limitBytes = std::numeric_limits<std::size_t>::max()) {
  std::size_t used = bytes.size();
  int error = 0;
  while (used < limitBytes) {
    const std::size_t wanted = std::min(blockBytes, limitBytes - used);
    if (bytes.size() < used + wanted) bytes.resize(used + wanted);
    const ssize_t n = ::read(fd, bytes.data() + used, wanted);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  bytes.resize(used);
  return error;
}

}  // namespace monitor
