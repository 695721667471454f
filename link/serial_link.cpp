// The termios serial link. COM1 and COM2 are an entry of that name in the working directory, or
// else the system's first and second UART. The port is locked against other programs, set raw
// (8N1, no flow control, modem lines ignored), DTR on and RTS off; one thread moves received
// bytes into the receive queue. When the port goes away that thread releases it, says so on
// standard error, and opens it again the same way once it is back; SendCommand drops lines
// meanwhile.
#include "link/serial_link.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

#include "common/descriptor.h"
#include "common/fatal_error.h"
#include "link/port_configuration.h"
#include "link/settings.h"

namespace monitor {
namespace {

using Clock = std::chrono::steady_clock;

// How often the receiving thread looks for a port that is away, and checks that the name still
// leads to the device it holds where the folders on the way cannot be watched: often enough for
// a replugged adapter to be back at once, rare enough to cost nothing.
constexpr auto kLookInterval = std::chrono::seconds(1);
// What in a folder on the name's way can make the name lead elsewhere, and what can happen to the
// device node itself. Its folder is not watched: /dev/pts changes with every terminal opened.
constexpr std::uint32_t kFolderChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kNodeChanges = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// While bytes keep coming at a serial line's pace (one by one or in a UART's or USB adapter's
// chunks), the thread reads them about once a frame: after such a read it lets the port gather
// for a little longer than the window's frame interval (16 ms, so that each read finds the next
// frame due) before it looks again. A stream at 19200 bit/s then costs some 60 wakes a second,
// and the queue holds a few dozen bytes between reads. A read after a pause is handled at once
// and not followed by a rest, so a lone byte shows without delay; bytes that come faster than
// any serial line brings them (1,920 a second at 19200 bit/s; a program feeding a
// pseudo-terminal) are read as fast as they come, so that the queue keeps up.
constexpr int kGatherMs = 17;
constexpr double kRestBelowBytesPerSecond = 2 * 1920.0;
constexpr auto kTrickleWithin = std::chrono::milliseconds(2 * kGatherMs);
// How long one SendCommand may wait for room in a port that does not drain (a far side that
// stopped reading); after that the rest of the line is dropped rather than hang the program.
constexpr int kSendTimeoutMs = 2000;
// After the output has drained, the last character is still leaving the UART's shift register.
constexpr int kCloseCharacterTimes = 3;
constexpr long kMinimumClosePauseUs = 2000;
constexpr int kBitsPerCharacter = 10;  // start, 8 data, stop
// Links followed from COM1 to the device, as the kernel's own limit for a path.
constexpr int kMaxLinkHops = 40;

struct LineSpeed {
  long bitsPerSecond;
  speed_t termios;
};
constexpr std::array<LineSpeed, 11> kLineSpeeds = {{{75, B75},
                                                    {110, B110},
                                                    {150, B150},
                                                    {300, B300},
                                                    {600, B600},
                                                    {1200, B1200},
                                                    {1800, B1800},
                                                    {2400, B2400},
                                                    {4800, B4800},
                                                    {9600, B9600},
                                                    {19200, B19200}}};

speed_t TermiosSpeed(long bitsPerSecond) {
  for (const LineSpeed& s : kLineSpeeds) {
    if (s.bitsPerSecond == bitsPerSecond) return s.termios;
  }
  return B19200;  // never: the speed was checked before
}

std::string SystemReason(int error) {
  return std::strerror(error);
}

// The group that may use the device, when it is one a user can join for it.
std::string JoinHint(const struct stat& device) {
  if ((device.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return "";
  group entry{};
  group* found = nullptr;
  std::array<char, 4096> buffer{};
  if (::getgrgid_r(device.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return "";
  }
  return std::string(" (join the ") + found->gr_name + " group)";
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Why a port that poll() reported and read() answered is gone: the hang-up or error poll saw
// (a read at a hung-up terminal says only "end of file"), and a device node that went with it.
std::string LossReason(short events, ssize_t readResult, int readError,
                       std::string_view deviceChange) {
  std::string reason;
  if (events & POLLHUP) {
    reason = "hung up";
    if (readResult < 0) reason += " (" + SystemReason(readError) + ")";
  } else if (readResult < 0) {
    reason = SystemReason(readError);
  } else if (events & POLLERR) {
    reason = "error condition on the port";
  } else {
    reason = "end of file";
  }
  if (!deviceChange.empty()) reason += "; " + std::string(deviceChange);
  return reason;
}

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// Watches the folder that holds the name, the folder of each link on its way and the device node,
// so that the receiving thread checks the way only when something there changed instead of once
// a second.
class WayWatch {
 public:
  // Not Active() when any of them cannot be watched (a file system without inotify, no watches
  // left): the caller then checks on a schedule.
  explicit WayWatch(const std::string& name) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    std::filesystem::path at = name;
    Watch(FolderOf(at), kFolderChanges);
    for (int hop = 0; hop < kMaxLinkHops && fd_ >= 0; ++hop) {
      struct stat entry {};
      if (::lstat(at.c_str(), &entry) != 0) break;
      if (!S_ISLNK(entry.st_mode)) {
        Watch(at, kNodeChanges);
        break;
      }
      Watch(FolderOf(at), kFolderChanges);
      std::error_code error;
      const std::filesystem::path target = std::filesystem::read_symlink(at, error);
      if (error) break;
      at = target.is_absolute() ? target : FolderOf(at) / target;
    }
  }
  ~WayWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  WayWatch(const WayWatch&) = delete;
  WayWatch& operator=(const WayWatch&) = delete;

  bool Active() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  void Drain() const {
    std::array<char, 4096> events{};
    while (::read(fd_, events.data(), events.size()) > 0) {
    }
  }

 private:
  static std::filesystem::path FolderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : ".";
  }
  void Watch(const std::filesystem::path& path, std::uint32_t changes) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), changes) >= 0) return;
    ::close(fd_);
    fd_ = -1;
  }

  int fd_;
};

}  // namespace

SerialLink::SerialLink(std::function<void()> wake, std::string_view programName,
                       SerialLinkEnvironment environment)
    : wake_(std::move(wake)),
      programName_(LowerCase(programName)),
      environment_(std::move(environment)),
      notices_(environment_.noticeFd, programName_) {}

SerialLink::~SerialLink() {
  try {
    CloseLink();
  } catch (...) {
  }
}

void SerialLink::OpenLink(std::string_view comPort, std::string_view baudRate) {
  const PortConfiguration configuration = ParsePortConfiguration(comPort, baudRate);
  CloseLink();

  const auto index = static_cast<std::size_t>(configuration.portNumber - 1);
  name_ = "COM" + std::to_string(configuration.portNumber);
  systemPath_ = environment_.systemPorts[index];
  fallbackAllowed_ = true;
  Start(baudRate, configuration.speed);
}

void SerialLink::OpenDevice(std::string_view path, std::string_view baudRate) {
  // The speed is checked as for a COM port; the port number only satisfies the parser.
  const PortConfiguration configuration = ParsePortConfiguration("1", baudRate);
  CloseLink();
  if (path.empty()) throw FatalError(message::kBadFileName, "the port's path is empty");
  name_ = std::string(path);
  systemPath_ = name_;
  fallbackAllowed_ = false;
  Start(baudRate, configuration.speed);
}

void SerialLink::Start(std::string_view baudRate, long speed) {
  speed_ = speed;
  baudRateText_ = std::string(baudRate);

  Port port = AcquirePort();
  fallbackAllowed_ = !port.throughEntry;
  if (!port.throughEntry) {
    // On many boards the first UART is the serial console, which the user may not mean at all.
    Notice(systemPath_, "opened: there is no " + name_ +
                            " entry in the working directory, so the system's own serial port "
                            "is used (on many boards the serial console)");
  }

  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) {
    const int error = errno;
    ::tcsetattr(port.fd, TCSANOW, &port.saved);
    ReleasePort(port);
    throw FatalError(message::kDeviceUnavailable, "eventfd: " + SystemReason(error));
  }
  port_ = std::move(port);
  {
    std::lock_guard lock(sendMutex_);
    sendFd_ = port_.fd;
    sendDevice_ = port_.devicePath;
  }
  present_.store(true, std::memory_order_release);
  queue_.Reset();
  OpenLoopWatch();
  sleepsAtPortOpen_ = loopSleeps_.load(std::memory_order_acquire);
  try {
    receiver_ = std::thread([this] { Receive(); });
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(sendMutex_);
      sendFd_ = -1;
    }
    present_.store(false, std::memory_order_release);
    CloseLoopWatch();
    ::tcsetattr(port_.fd, TCSANOW, &port_.saved);
    ReleasePort(port_);
    ::close(stopFd_);
    stopFd_ = -1;
    throw FatalError(message::kDeviceUnavailable, std::string("receiving thread: ") + e.what());
  }
  open_ = true;
}

SerialLink::Resolution SerialLink::Resolve() const {
  // An entry in the working directory wins, even a dangling one: then the port is missing.
  struct stat entry {};
  if (::lstat(name_.c_str(), &entry) == 0) {
    Resolution r{name_, name_, true};
    if (S_ISLNK(entry.st_mode)) {
      std::array<char, PATH_MAX> target{};
      const ssize_t n = ::readlink(name_.c_str(), target.data(), target.size() - 1);
      if (n > 0) r.shownAs += " -> " + std::string(target.data(), static_cast<std::size_t>(n));
    }
    return r;
  }
  const int error = errno;
  if (error != ENOENT || !fallbackAllowed_) {
    throw FatalError(message::kDeviceUnavailable, name_ + ": " + SystemReason(error));
  }
  return {systemPath_, systemPath_, false};
}

SerialLink::Port SerialLink::AcquirePort() const {
  const Resolution r = Resolve();
  auto fail = [&r](std::string_view text, std::string_view reason) {
    return FatalError(text, r.shownAs + ": " + std::string(reason));
  };

  struct stat info {};
  if (::stat(r.path.c_str(), &info) != 0) {
    const int error = errno;
    throw fail(error == EACCES ? message::kPermissionDenied : message::kDeviceUnavailable,
               SystemReason(error));
  }
  // Checked before opening, so a regular file named COM1 is never opened for writing.
  if (!S_ISCHR(info.st_mode)) throw fail(message::kDeviceUnavailable, "not a terminal");

  // Non-blocking: the open must not wait for carrier detect, and a write must never hang.
  Descriptor fd(::open(r.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      throw fail(message::kPermissionDenied, SystemReason(error) + JoinHint(info));
    }
    // EBUSY: another program holds the port with TIOCEXCL.
    if (error == EBUSY) throw fail(message::kPermissionDenied, "held by another program");
    throw fail(message::kDeviceUnavailable, SystemReason(error));
  }
  if (!::isatty(fd.get())) throw fail(message::kDeviceUnavailable, "not a terminal");
  serial_struct serial{};
  if (::ioctl(fd.get(), TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN) {
    throw fail(message::kDeviceUnavailable, "the kernel reports no UART at this port");
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    throw fail(message::kPermissionDenied, "held by another program");
  }
  if (!IsSupportedSpeed(speed_)) {
    throw UnsupportedSpeed(baudRateText_);
  }

  Port port;
  if (::tcgetattr(fd.get(), &port.saved) != 0) {
    throw fail(message::kDeviceUnavailable, SystemReason(errno));
  }
  termios raw = port.saved;
  ::cfmakeraw(&raw);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  raw.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  const speed_t speed = TermiosSpeed(speed_);
  ::cfsetispeed(&raw, speed);
  ::cfsetospeed(&raw, speed);
  if (::tcsetattr(fd.get(), TCSANOW, &raw) != 0) {
    throw fail(message::kDeviceUnavailable, SystemReason(errno));
  }

  // A pseudo-terminal refuses the modem-line ioctls; that is not an error.
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  ::ioctl(fd.get(), TIOCMBIS, &dtr);
  ::ioctl(fd.get(), TIOCMBIC, &rts);
  ::ioctl(fd.get(), TIOCEXCL);
  ::tcflush(fd.get(), TCIOFLUSH);

  port.devicePath = RealPath(r.path);
  port.throughEntry = r.throughEntry;
  port.baseline = ReadLineErrorCounts(fd.get());
  port.fd = fd.release();
  return port;
}

void SerialLink::ReleasePort(Port& port) {
  if (port.fd < 0) return;
  ::ioctl(port.fd, TIOCNXCL);
  ::flock(port.fd, LOCK_UN);
  ::close(port.fd);
  port.fd = -1;
}

void SerialLink::SendCommand(std::string_view command) {
  // Held for the whole line, so the receiving thread cannot close the descriptor under it; it
  // takes the lock only to swap the descriptor, so this never waits for a look at the port.
  std::lock_guard lock(sendMutex_);
  if (sendFd_ < 0) return;
  std::string line(command);
  line.push_back('\r');
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  std::size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = ::write(sendFd_, line.data() + sent, line.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;  // the port is going away
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    pollfd out{sendFd_, POLLOUT, 0};
    ::poll(&out, 1, static_cast<int>(left.count()));
  }
}

int SerialLink::BytesWaiting() {
  return queue_.Count();
}

std::uint8_t SerialLink::ReadByte() {
  for (;;) {
    std::optional<std::uint8_t> byte;
    try {
      byte = queue_.TryTake();
    } catch (const FatalError& e) {
      throw FatalError(e.Message(), ReceiveFailureDetail(e.Message()));
    }
    if (byte) return *byte;
    std::unique_lock lock(arrivalMutex_);
    // The timeout only bounds a missed latch notification; arrivals notify.
    arrival_.wait_for(lock, std::chrono::milliseconds(100), [this] { return queue_.Count() > 0; });
  }
}

std::string SerialLink::ReceiveFailureDetail(std::string_view failure) {
  std::string device;
  {
    std::lock_guard lock(sendMutex_);
    device = sendDevice_;
  }
  const std::string where = name_ + " (" + device + "): ";
  if (failure == message::kDeviceIoError) {
    return where + "the port reported a framing error, an overrun or a break";
  }
  return where + "more than " + std::to_string(ReceiveQueue::kCapacity) +
         " bytes arrived before the program could take them, and the rest were lost";
}

bool SerialLink::PortPresent() {
  return present_.load(std::memory_order_acquire);
}

void SerialLink::CloseLink() {
  if (!open_) return;
  open_ = false;
  const std::uint64_t one = 1;
  ssize_t written = ::write(stopFd_, &one, sizeof one);
  (void)written;  // an eventfd counter cannot be full after one write
  if (receiver_.joinable()) receiver_.join();
  notices_.WriteDroppedCount();  // no further line may come to say it
  {
    std::lock_guard lock(sendMutex_);
    sendFd_ = -1;
  }
  present_.store(false, std::memory_order_release);

  // A port that is away has nothing left to drain or put back.
  if (port_.fd >= 0) {
    ::tcdrain(port_.fd);
    long pauseUs = kCloseCharacterTimes * kBitsPerCharacter * 1'000'000L / speed_;
    if (pauseUs < kMinimumClosePauseUs) pauseUs = kMinimumClosePauseUs;
    ::usleep(static_cast<useconds_t>(pauseUs));
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(port_.fd, TIOCMBIC, &lines);
    ::tcsetattr(port_.fd, TCSANOW, &port_.saved);
    ReleasePort(port_);
  }
  CloseLoopWatch();
  ::close(stopFd_);
  stopFd_ = -1;
  queue_.Reset();
}

// Without either descriptor the loop cannot wait on the port: the receiving thread then takes
// every byte, as for a loop that never asks (a relay).
void SerialLink::OpenLoopWatch() {
  if (environment_.takeChunk) return;  // a relay's chunks go out on the receiving thread alone
  arrivalFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  loopAwayFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  epoll_event watched{};
  watched.events = EPOLLIN;
  watched.data.fd = port_.fd;
  if (arrivalFd_ < 0 || loopAwayFd_ < 0 ||
      ::epoll_ctl(arrivalFd_, EPOLL_CTL_ADD, port_.fd, &watched) != 0) {
    CloseLoopWatch();
    return;
  }
  loopMayRead_ = true;
  loopMayWatch_.store(true, std::memory_order_release);
}

void SerialLink::CloseLoopWatch() {
  loopMayWatch_.store(false, std::memory_order_release);
  loopMayRead_ = false;
  for (int* fd : {&arrivalFd_, &loopAwayFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

int SerialLink::ArrivalDescriptor() const {
  return open_ && loopMayWatch_.load(std::memory_order_acquire) ? arrivalFd_ : -1;
}

void SerialLink::LoopSleeping() {
  if (!open_ || loopAwayFd_ < 0) return;
  loopSleeps_.fetch_add(1, std::memory_order_acq_rel);
  ArmLoopAway(0);
}

bool SerialLink::LoopAwake(bool watched, bool readable) {
  if (!open_ || loopAwayFd_ < 0) return false;
  ArmLoopAway(kLoopAwayMs * 1'000'000L);
  if (watched && !readable) return false;
  std::lock_guard lock(producerMutex_);
  if (!loopMayRead_) return false;
  const ssize_t n = TakeFromPort();
  if (n > 0) return true;
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (!watched) return false;
    // Readable yet nothing to read: the receiving thread took it first, or the port hung up
    // (which a non-blocking read may answer so); the set says which.
    epoll_event ready{};
    if (::epoll_wait(arrivalFd_, &ready, 1, 0) <= 0 ||
        (ready.events & (EPOLLHUP | EPOLLERR)) == 0) {
      return false;
    }
  }
  // The port is failing: the receiving thread finds out why and releases it; until it is back
  // the loop leaves it alone, and the thread is roused at once instead of after a while.
  loopMayRead_ = false;
  loopMayWatch_.store(false, std::memory_order_release);
  ArmLoopAway(1);
  return false;
}

void SerialLink::ArmLoopAway(long nanoseconds) {
  itimerspec when{};
  when.it_value.tv_sec = nanoseconds / 1'000'000'000L;
  when.it_value.tv_nsec = nanoseconds % 1'000'000'000L;
  ::timerfd_settime(loopAwayFd_, 0, &when, nullptr);
}

ssize_t SerialLink::TakeFromPort() {
  const ssize_t n = ::read(port_.fd, readBuffer_.data(), readBuffer_.size());
  if (n <= 0) return n;
  bool lineError = false;
  if (port_.baseline.available) {
    // Counted from here on, so that a relay that goes on hears of each error once.
    const long long errors = ReadLineErrorCounts(port_.fd).total;
    lineError = errors > port_.baseline.total;
    port_.baseline.total = errors;
  }
  const std::span<const std::uint8_t> chunk(readBuffer_.data(), static_cast<std::size_t>(n));
  if (environment_.takeChunk) {
    environment_.takeChunk(chunk, lineError);
  } else {
    if (lineError) queue_.LatchLineError();
    queue_.Push(chunk.data(), chunk.size());
  }
  return n;
}

void SerialLink::Receive() {
  for (;;) {
    std::string reason;
    if (ReceiveUntilLost(reason)) return;
    const std::string lostPath = port_.devicePath;
    // Seen at once, before anything else takes time: a closed pseudo-terminal's node is gone now,
    // and its number may soon be handed to another program.
    const LinkChain atLoss = ReadLinkChain();
    bool nodeGone = false;
    (void)MayTakeBack(atLoss, nodeGone);
    DropPort();
    if (wake_) wake_();
    Notice(lostPath, "lost: " + reason);
    if (LookUntilBack(atLoss, nodeGone)) return;
  }
}

bool SerialLink::ReceiveUntilLost(std::string& reason) {
  // Between chunks nothing wakes this thread: the way to the device is checked when a folder on
  // it changes (on a schedule only where they cannot be watched).
  const WayWatch way(name_);
  // What changed before the watch began is seen only by a look.
  if (way.Active()) {
    reason = DeviceChange();
    if (!reason.empty()) return false;
  }
  // Whether this thread takes the bytes: until the loop shows that it waits on the port itself,
  // and again from when the loop has stayed away from its wait too long until it is back there.
  // Otherwise the port is watched only for a hang-up or an error (poll reports them whatever the
  // events asked for), so that a chunk wakes the loop alone.
  bool taking = true;
  std::uint64_t sleepsWhenTaken = sleepsAtPortOpen_;
  auto nextCheck = Clock::now() + kLookInterval;
  auto lastRead = Clock::time_point{};
  for (;;) {
    long long untilCheck = -1;
    if (!way.Active()) {
      const auto now = Clock::now();
      if (now >= nextCheck) {
        reason = DeviceChange();
        if (!reason.empty()) return false;
        nextCheck = now + kLookInterval;
      }
      untilCheck = std::chrono::ceil<std::chrono::milliseconds>(nextCheck - now).count();
    }
    std::array<pollfd, 4> watched{pollfd{port_.fd, static_cast<short>(taking ? POLLIN : 0), 0},
                                  pollfd{stopFd_, POLLIN, 0}, pollfd{way.Descriptor(), POLLIN, 0},
                                  pollfd{loopAwayFd_, POLLIN, 0}};
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(untilCheck));
    if (ready < 0) {
      if (errno == EINTR) continue;
      reason = SystemReason(errno);
      return false;
    }
    if (ready == 0) continue;
    if (watched[1].revents != 0) return true;
    if (watched[3].revents != 0) {
      std::uint64_t expirations = 0;
      if (::read(loopAwayFd_, &expirations, sizeof expirations) > 0 && !taking) {
        taking = true;
        sleepsWhenTaken = loopSleeps_.load(std::memory_order_acquire);
      }
      if (watched[0].revents == 0 && watched[2].revents == 0) continue;
    }

    if (watched[0].revents == 0) {
      // The port first: a device that went away says why itself, before its node is gone.
      way.Drain();
      reason = DeviceChange();
      if (!reason.empty()) return false;
      continue;
    }
    const short events = watched[0].revents;
    if (events & POLLNVAL) {
      reason = "the descriptor is no longer valid";
      return false;
    }
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    ssize_t n = 0;
    int readError = 0;
    {
      std::lock_guard lock(producerMutex_);
      n = TakeFromPort();
      readError = errno;
    }
    // The loop has gone back to its wait since: the bytes are its own again (it may have taken
    // these first).
    const bool loopBack = loopSleeps_.load(std::memory_order_acquire) != sleepsWhenTaken;
    if (loopBack) taking = false;
    if (n > 0) {
      // A relay's chunks were handed over in place of the queue and its wake.
      if (!environment_.takeChunk) NotifyArrival();
      if (loopBack || !environment_.gatherAtLinePace) continue;
      const auto readAt = Clock::now();
      const auto sinceLast = readAt - lastRead;
      const bool atLinePace =
          sinceLast < kTrickleWithin &&
          static_cast<double>(n) <
              kRestBelowBytesPerSecond * std::chrono::duration<double>(sinceLast).count();
      lastRead = readAt;
      if (atLinePace && WaitForStop(kGatherMs)) return true;
      continue;
    }
    if (n == 0) {
      reason = LossReason(events, n, 0, DeviceChange());
      return false;
    }
    if (readError == EINTR || readError == EAGAIN || readError == EWOULDBLOCK) {
      if (events & POLLHUP) {
        reason = "hung up";
        return false;
      }
      if (events & POLLERR) {
        reason = "error condition on the port";
        return false;
      }
      continue;
    }
    reason = LossReason(events, n, readError, DeviceChange());
    return false;
  }
}

std::string SerialLink::DeviceChange() const {
  std::string path;
  try {
    path = Resolve().path;
  } catch (const FatalError& e) {
    return "the name leads nowhere (" + e.Detail() + ")";
  }
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return "device node gone (" + SystemReason(errno) + ")";
  struct stat held {};
  if (::fstat(port_.fd, &held) != 0) return SystemReason(errno);
  if (named.st_rdev != held.st_rdev || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
    return "replaced by another device";
  }
  return "";
}

void SerialLink::DropPort() {
  {
    std::lock_guard lock(sendMutex_);
    sendFd_ = -1;
  }
  present_.store(false, std::memory_order_release);
  std::lock_guard lock(producerMutex_);
  loopMayRead_ = false;
  loopMayWatch_.store(false, std::memory_order_release);
  if (arrivalFd_ >= 0) ::epoll_ctl(arrivalFd_, EPOLL_CTL_DEL, port_.fd, nullptr);
  // Put back what we found in case the device is still there (a name that now leads elsewhere);
  // on a device that is gone this fails at once.
  ::tcsetattr(port_.fd, TCSANOW, &port_.saved);
  ReleasePort(port_);
}

bool SerialLink::LookUntilBack(const LinkChain& atLoss, bool nodeGone) {
  auto nextLook = Clock::now() + kLookInterval;
  for (;;) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextLook - Clock::now());
    if (WaitForStop(static_cast<int>(std::max<long long>(wait.count(), 0)))) return true;
    // A fixed schedule, so looks do not drift; after a long stall it restarts from now.
    nextLook += kLookInterval;
    if (nextLook < Clock::now()) nextLook = Clock::now() + kLookInterval;
    if (!MayTakeBack(atLoss, nodeGone)) continue;
    try {
      InstallPort(AcquirePort());
      return false;
    } catch (const std::exception&) {
      // Not there yet, or not usable yet: look again.
    }
  }
}

SerialLink::LinkChain SerialLink::ReadLinkChain() const {
  LinkChain chain;
  std::filesystem::path at = name_;
  std::error_code error;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat entry {};
    if (::lstat(at.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) break;
    chain.push_back({entry.st_dev, entry.st_ino, entry.st_ctim.tv_sec, entry.st_ctim.tv_nsec});
    const std::filesystem::path target = std::filesystem::read_symlink(at, error);
    if (error) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return chain;
}

// A pseudo-terminal's number is handed out again, to any program (a new login session, another
// test), once its terminal has closed. One whose node went away and is back behind exactly the
// same links is such a stranger, not the receiver; it is taken only when a link on the way is new
// (the serving program linked its new terminal). Devices of other kinds come back as themselves.
bool SerialLink::MayTakeBack(const LinkChain& atLoss, bool& nodeGone) const {
  std::string path;
  try {
    path = Resolve().path;
  } catch (const FatalError&) {
    return false;
  }
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0) {
    if (errno == ENOENT) nodeGone = true;
    return false;
  }
  const bool pseudoTerminal =
      S_ISCHR(device.st_mode) && major(device.st_rdev) >= UNIX98_PTY_SLAVE_MAJOR &&
      major(device.st_rdev) < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
  return !pseudoTerminal || !nodeGone || ReadLinkChain() != atLoss;
}

void SerialLink::InstallPort(Port port) {
  {
    std::lock_guard lock(producerMutex_);
    port_ = std::move(port);
    epoll_event watched{};
    watched.events = EPOLLIN;
    watched.data.fd = port_.fd;
    if (arrivalFd_ >= 0 && ::epoll_ctl(arrivalFd_, EPOLL_CTL_ADD, port_.fd, &watched) == 0) {
      loopMayRead_ = true;
      loopMayWatch_.store(true, std::memory_order_release);
    }
  }
  sleepsAtPortOpen_ = loopSleeps_.load(std::memory_order_acquire);
  {
    std::lock_guard lock(sendMutex_);
    sendFd_ = port_.fd;
    sendDevice_ = port_.devicePath;
  }
  present_.store(true, std::memory_order_release);
  if (wake_) wake_();
  Notice(port_.devicePath, "back");
}

bool SerialLink::WaitForStop(int timeoutMs) const {
  pollfd stop{stopFd_, POLLIN, 0};
  return ::poll(&stop, 1, timeoutMs) > 0;
}

SerialLink::LineErrorCounts SerialLink::ReadLineErrorCounts(int fd) {
  serial_icounter_struct counts{};
  LineErrorCounts result;
  if (::ioctl(fd, TIOCGICOUNT, &counts) != 0) return result;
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

void SerialLink::Notice(const std::string& devicePath, std::string_view what) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  std::array<char, 32> stamp{};
  const std::size_t stampLength = std::strftime(stamp.data(), stamp.size(), "%F %T UTC", &utc);
  std::string line;
  if (!programName_.empty()) line += programName_ + ": ";
  line.append(stamp.data(), stampLength);
  line += ": " + name_ + " (" + devicePath + ") ";
  line += what;
  line += '\n';
  // Dropped rather than waited for when nobody reads standard error: the receiving thread must
  // go on taking bytes off the port.
  notices_.Write(line);
}

}  // namespace monitor
