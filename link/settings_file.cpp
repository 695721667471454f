// Reads "Z3815A.SET" from the working directory: opened read-only, read whole, closed before the
// items are taken from its bytes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/fatal_error.h"
#include "link/settings.h"

namespace monitor {
namespace {

[[noreturn]] void ThrowForOpenError(int error) {
  if (error == EACCES || error == EPERM || error == EISDIR) {
    throw FatalError(message::kPathFileAccessError);
  }
  throw FatalError(message::kFileNotFound);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string ReadWholeFile() {
  const std::string name(kSettingsFileName);
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowForOpenError(errno);
  Descriptor file(fd);

  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw FatalError(message::kPathFileAccessError);
  }
  // Our lock is shared, so it only fails against another program's exclusive lock.
  if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    throw FatalError(message::kPermissionDenied);
  }

  std::string bytes;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n > 0) {
      bytes.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      throw FatalError(message::kPathFileAccessError);
    }
  }
  return bytes;  // the descriptor closes here, which also drops our shared lock
}

}  // namespace

Settings SettingsFile::ReadSettings(int itemCount) {
  return ReadSettingsFrom(ReadWholeFile(), itemCount);
}

}  // namespace monitor
