// Reads "Z3815A.SET" from the working directory: opened read-only and without waiting (a FIFO or a
// device in its place is refused, not waited on), at most its first 64 KiB read, closed before the
// items are taken from its bytes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/descriptor.h"
#include "common/fatal_error.h"
#include "link/settings.h"

namespace monitor {
namespace {

// The four items of a usable file take a few dozen bytes ("1,9600,10,0"); no file the items can
// read needs more than this, and a file linked to /dev/zero or a huge one costs no more memory.
constexpr std::size_t kLongestReadBytes = 64 * 1024;
constexpr std::size_t kReadBlockBytes = 4096;

std::string Named(std::string_view what) {
  return std::string(kSettingsFileName) + ": " + std::string(what);
}

std::string SystemReason(int error) {
  return Named(std::strerror(error));
}

[[noreturn]] void ThrowForOpenError(int error) {
  if (error == EACCES || error == EPERM) {
    throw FatalError(message::kPathFileAccessError, SystemReason(error));
  }
  throw FatalError(message::kFileNotFound, SystemReason(error));
}

std::string_view KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

std::string ReadFile() {
  const std::string name(kSettingsFileName);
  // Non-blocking, so that opening a FIFO does not wait for a writer; no controlling terminal
  // either, should the name lead to one.
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowForOpenError(errno);
  Descriptor file(fd);

  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    throw FatalError(message::kPathFileAccessError, SystemReason(errno));
  }
  if (S_ISDIR(info.st_mode))
    throw FatalError(message::kPathFileAccessError, Named("is a directory"));
  if (!S_ISREG(info.st_mode)) {
    throw FatalError(message::kPathFileAccessError,
                     Named("is " + std::string(KindOf(info.st_mode)) + ", not a regular file"));
  }
  // Our lock is shared, so it only fails against another program's exclusive lock.
  if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    throw FatalError(message::kPermissionDenied, Named("locked by another program"));
  }

  std::string bytes;
  if (const int error = ReadToEnd(file.get(), bytes, kReadBlockBytes, kLongestReadBytes)) {
    throw FatalError(message::kPathFileAccessError, SystemReason(error));
  }
  return bytes;  // the descriptor closes here, which also drops our shared lock
}

}  // namespace

Settings SettingsFile::ReadSettings(int itemCount) {
  return ReadSettingsFrom(ReadFile(), itemCount);
}

}  // namespace monitor
