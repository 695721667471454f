// The termios serial link. COM1 and COM2 are an entry of that name in the working directory, or
// else the system's first and second UART. The port is locked against other programs, set raw
// (8N1, no flow control, modem lines ignored), DTR on and RTS off; one thread moves received
// bytes into the receive queue.
#include "link/serial_link.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>

#include "common/fatal_error.h"
#include "link/port_configuration.h"

namespace monitor {
namespace {

// Bytes taken from the port per read; the kernel's own input buffer is about this size.
constexpr std::size_t kReadChunkBytes = 4096;
// How long the receiving thread rests after a hangup before it looks at the port again: short
// enough to pick up a far side that comes back, long enough to cost nothing meanwhile.
constexpr int kHangupRetryMs = 150;
// While bytes keep coming in small reads (a receiver streaming at its line speed, one by one or
// in a UART's or USB adapter's chunks), the thread reads them about once a frame: after such a
// read it lets the port gather for a little longer than the window's frame interval (16 ms, so
// that each read finds the next frame due) before it looks again. A stream at 19200 bit/s then
// costs some 60 wakes a second, and the queue holds at most a few dozen bytes between reads. A
// read after a pause is handled at once and not followed by a rest, so a lone byte shows without
// delay; a large read means bytes come faster than any line speed, and the thread looks again at
// once so that the queue keeps up.
constexpr int kGatherMs = 17;
constexpr ssize_t kGatherBelowBytes = 64;
constexpr auto kTrickleWithin = std::chrono::milliseconds(2 * kGatherMs);
// How long one SendCommand may wait for room in a port that does not drain (a far side that
// stopped reading); after that the rest of the line is dropped rather than hang the program.
constexpr int kSendTimeoutMs = 2000;
// After the output has drained, the last character is still leaving the UART's shift register.
constexpr int kCloseCharacterTimes = 3;
constexpr long kMinimumClosePauseUs = 2000;
constexpr int kBitsPerCharacter = 10;  // start, 8 data, stop

speed_t TermiosSpeed(long bitsPerSecond) {
  switch (bitsPerSecond) {
    case 75:
      return B75;
    case 110:
      return B110;
    case 150:
      return B150;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    default:
      return B19200;
  }
}

[[noreturn]] void CloseAndThrow(int fd, std::string_view text) {
  ::close(fd);
  throw FatalError(text);
}

}  // namespace

SerialLink::SerialLink(std::function<void()> wake) : wake_(std::move(wake)) {}

SerialLink::~SerialLink() {
  try {
    CloseLink();
  } catch (...) {
  }
}

void SerialLink::OpenLink(std::string_view comPort, std::string_view baudRate) {
  const PortConfiguration configuration = ParsePortConfiguration(comPort, baudRate);
  CloseLink();

  // An entry in the working directory wins, even a dangling one: then the port is missing.
  const std::string localName = "COM" + std::to_string(configuration.portNumber);
  struct stat info {};
  std::string path = localName;
  if (::lstat(localName.c_str(), &info) != 0) {
    if (errno != ENOENT) throw FatalError(message::kDeviceUnavailable);
    path = configuration.portNumber == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
  }
  if (::stat(path.c_str(), &info) != 0) {
    throw FatalError(errno == EACCES ? message::kPermissionDenied : message::kDeviceUnavailable);
  }
  // Checked before opening, so a regular file named COM1 is never opened for writing.
  if (!S_ISCHR(info.st_mode)) throw FatalError(message::kDeviceUnavailable);

  // Non-blocking: the open must not wait for carrier detect, and a write must never hang.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // EBUSY: another program holds the port with TIOCEXCL.
    if (errno == EACCES || errno == EPERM || errno == EBUSY) {
      throw FatalError(message::kPermissionDenied);
    }
    throw FatalError(message::kDeviceUnavailable);
  }
  if (!::isatty(fd)) CloseAndThrow(fd, message::kDeviceUnavailable);
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN) {
    CloseAndThrow(fd, message::kDeviceUnavailable);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    CloseAndThrow(fd, message::kPermissionDenied);
  }
  if (!IsSupportedSpeed(configuration.speed)) CloseAndThrow(fd, message::kBadFileName);

  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) CloseAndThrow(fd, message::kDeviceUnavailable);
  termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  raw.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  const speed_t speed = TermiosSpeed(configuration.speed);
  ::cfsetispeed(&raw, speed);
  ::cfsetospeed(&raw, speed);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) CloseAndThrow(fd, message::kDeviceUnavailable);

  // A pseudo-terminal refuses the modem-line ioctls; that is not an error.
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &dtr);
  ::ioctl(fd, TIOCMBIC, &rts);
  ::ioctl(fd, TIOCEXCL);
  ::tcflush(fd, TCIOFLUSH);

  int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    ::tcsetattr(fd, TCSANOW, &saved);
    CloseAndThrow(fd, message::kDeviceUnavailable);
  }

  fd_ = fd;
  stopFd_ = stopFd;
  speed_ = configuration.speed;
  saved_ = saved;
  savedValid_ = true;
  baseline_ = ReadLineErrorCounts();
  queue_.Reset();
  try {
    receiver_ = std::thread([this] { Receive(); });
  } catch (...) {
    ::tcsetattr(fd_, TCSANOW, &saved_);
    ReleaseDescriptors();
    throw FatalError(message::kDeviceUnavailable);
  }
}

void SerialLink::SendCommand(std::string_view command) {
  if (fd_ < 0) return;
  std::string line(command);
  line.push_back('\r');
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  std::size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = ::write(fd_, line.data() + sent, line.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;  // an unplugged receiver
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd out{fd_, POLLOUT, 0};
    ::poll(&out, 1, static_cast<int>(left.count()));
  }
}

int SerialLink::BytesWaiting() {
  return queue_.Count();
}

std::uint8_t SerialLink::ReadByte() {
  for (;;) {
    if (std::optional<std::uint8_t> byte = queue_.TryTake()) return *byte;
    std::unique_lock lock(arrivalMutex_);
    // The timeout only bounds a missed latch notification; arrivals notify.
    arrival_.wait_for(lock, std::chrono::milliseconds(100), [this] { return queue_.Count() > 0; });
  }
}

void SerialLink::CloseLink() {
  if (fd_ < 0) return;
  ::tcdrain(fd_);
  long pauseUs = kCloseCharacterTimes * kBitsPerCharacter * 1'000'000L / speed_;
  if (pauseUs < kMinimumClosePauseUs) pauseUs = kMinimumClosePauseUs;
  ::usleep(static_cast<useconds_t>(pauseUs));
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd_, TIOCMBIC, &lines);
  if (savedValid_) ::tcsetattr(fd_, TCSANOW, &saved_);

  const std::uint64_t one = 1;
  ssize_t written = ::write(stopFd_, &one, sizeof one);
  (void)written;  // an eventfd counter cannot be full after one write
  if (receiver_.joinable()) receiver_.join();
  ReleaseDescriptors();
  queue_.Reset();
}

void SerialLink::ReleaseDescriptors() {
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  ::close(stopFd_);
  fd_ = -1;
  stopFd_ = -1;
  savedValid_ = false;
}

void SerialLink::Receive() {
  std::array<std::uint8_t, kReadChunkBytes> buffer{};
  std::array<pollfd, 2> watched{pollfd{fd_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}};
  auto lastRead = std::chrono::steady_clock::time_point{};
  for (;;) {
    int ready = ::poll(watched.data(), watched.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (WaitForStop(kHangupRetryMs)) return;
      continue;
    }
    if (watched[1].revents != 0) return;
    const short events = watched[0].revents;
    if (events & POLLIN) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) {
        if (baseline_.available && ReadLineErrorCounts().total > baseline_.total) {
          queue_.LatchLineError();
        }
        queue_.Push(buffer.data(), static_cast<std::size_t>(n));
        NotifyArrival();
        const auto now = std::chrono::steady_clock::now();
        const bool trickling = now - lastRead < kTrickleWithin;
        lastRead = now;
        if (n < kGatherBelowBytes && trickling && WaitForStop(kGatherMs)) return;
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // End of file or EIO: the far side hung up.
    } else if ((events & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
      continue;
    }
    // A hung-up port reports itself ready at once, forever: rest instead of spinning.
    if (WaitForStop(kHangupRetryMs)) return;
  }
}

bool SerialLink::WaitForStop(int timeoutMs) const {
  pollfd stop{stopFd_, POLLIN, 0};
  return ::poll(&stop, 1, timeoutMs) > 0;
}

SerialLink::LineErrorCounts SerialLink::ReadLineErrorCounts() const {
  serial_icounter_struct counts{};
  LineErrorCounts result;
  if (::ioctl(fd_, TIOCGICOUNT, &counts) != 0) return result;
  result.available = true;
  result.total =
      static_cast<long long>(counts.frame) + counts.overrun + counts.brk + counts.buf_overrun;
  return result;
}

void SerialLink::NotifyArrival() {
  { std::lock_guard lock(arrivalMutex_); }
  arrival_.notify_all();
  if (wake_) wake_();
}

}  // namespace monitor
