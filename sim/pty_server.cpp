// Pacing: one byte every 10 bit times at the speed read back from the pseudo-terminal before each
// chunk, on an absolute schedule (nextByteAt_), so the average rate is the line speed however late
// the loop wakes. The loop sleeps in ppoll until input, a signal or the next byte's time.
#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/fatal_error.h"
#include "sim/record.h"

namespace monitor::sim {
namespace {

constexpr long kDefaultBitsPerSecond = 9600;
constexpr double kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
// After a stall longer than this the schedule restarts from now instead of sending a burst.
constexpr double kMaxLagSeconds = 0.05;
constexpr std::size_t kMaxChunkBytes = 64;
constexpr std::size_t kReadBytes = 4096;
// A vanish waits until nothing is being sent and the last byte left this long ago, so that the
// monitor has read everything before its port goes (a test can then model its log exactly); it
// waits no longer than kMaxVanishDelaySeconds for that.
constexpr double kQuietBeforeVanishSeconds = 0.05;
constexpr double kMaxVanishDelaySeconds = 2;

[[noreturn]] void Fail(const std::string& what) {
  throw FatalError("z3815a-sim: " + what + ": " + std::strerror(errno));
}

long BitsPerSecond(speed_t speed) {
  switch (speed) {
    case B50:
      return 50;
    case B75:
      return 75;
    case B110:
      return 110;
    case B134:
      return 134;
    case B150:
      return 150;
    case B200:
      return 200;
    case B300:
      return 300;
    case B600:
      return 600;
    case B1200:
      return 1200;
    case B1800:
      return 1800;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    default:
      return kDefaultBitsPerSecond;  // B0 or a speed we do not know
  }
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a record or trace that cannot be written must not stop the line
    done += static_cast<std::size_t>(n);
  }
}

timespec ToTimespec(double seconds) {
  seconds = std::clamp(seconds, 0.0, 3600.0);
  timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  return ts;
}

double UnixNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

PtyServer::PtyServer(Options options, std::string replayBytes)
    : options_(std::move(options)),
      exchange_(options_.exchange,
                options_.startTimeUnix ? static_cast<double>(*options_.startTimeUnix) : UnixNow(),
                std::move(replayBytes)),
      linkPath_(options_.dir + "/" + options_.com),
      start_(std::chrono::steady_clock::now()) {}

PtyServer::~PtyServer() {
  ClosePty();
  if (signalFd_ >= 0) close(signalFd_);
  if (recordFd_ >= 0) close(recordFd_);
}

double PtyServer::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void PtyServer::OpenPty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) Fail("cannot open a pseudo-terminal");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) Fail("cannot unlock the pseudo-terminal");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) Fail("cannot name the pseudo-terminal");
  slavePath_ = name;
  OpenKeeper();
}

void PtyServer::OpenKeeper() {
  keeper_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (keeper_ < 0) Fail("cannot open " + slavePath_);
  // A terminal opened afresh (also after a hangup) starts in cooked mode, whose echo would send
  // our own output back to us.
  termios t{};
  if (tcgetattr(keeper_, &t) != 0) Fail("cannot read the settings of " + slavePath_);
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  if (tcsetattr(keeper_, TCSANOW, &t) != 0) Fail("cannot set " + slavePath_ + " to raw mode");
}

void PtyServer::ClosePty() {
  if (keeper_ >= 0) close(keeper_);
  if (master_ >= 0) close(master_);
  keeper_ = master_ = -1;
}

void PtyServer::PublishLink() {
  struct stat st {};
  if (lstat(linkPath_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    errno = EEXIST;
    Fail("will not replace " + linkPath_ + ", which is not a symbolic link");
  }
  // A new link under a private name, then renamed over a stale one in one step.
  const std::string temporary =
      options_.dir + "/." + options_.com + ".z3815a-sim." + std::to_string(getpid());
  unlink(temporary.c_str());
  if (symlink(slavePath_.c_str(), temporary.c_str()) != 0) Fail("cannot create " + temporary);
  if (rename(temporary.c_str(), linkPath_.c_str()) != 0) {
    const int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
    Fail("cannot create " + linkPath_);
  }
}

void PtyServer::RemoveLink() {
  // Only our own link: another simulator may have taken the name since.
  char target[256];
  const ssize_t n = readlink(linkPath_.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slavePath_) {
    unlink(linkPath_.c_str());
  }
}

void PtyServer::Announce() {
  std::printf("z3815a-sim: %s -> %s\n", options_.com.c_str(), slavePath_.c_str());
  std::fflush(stdout);
}

long PtyServer::LineSpeedBitsPerSecond() const {
  termios t{};
  if (keeper_ < 0 || tcgetattr(keeper_, &t) != 0) return kDefaultBitsPerSecond;
  return BitsPerSecond(cfgetospeed(&t));
}

void PtyServer::Note(double now, const char* dir, const std::string& bytes, const std::string& kind,
                     const std::string& command) {
  if (recordFd_ >= 0) WriteAll(recordFd_, RecordLine(now, dir, bytes, kind, command));
  if (options_.trace) WriteAll(STDERR_FILENO, TraceLine(now, dir, bytes, kind));
}

void PtyServer::FinishCurrent(double now) {
  if (!current_) return;
  if (offset_ > 0) {
    Note(now, "tx", current_->bytes.substr(0, offset_), current_->kind, current_->command);
  }
  current_.reset();
}

void PtyServer::Pump(double now) {
  while (!waitWritable_) {
    if (!current_) {
      auto next = exchange_.TakeNext(now);
      if (!next) return;
      if (next->bytes.empty()) {
        Note(now, "tx", "", next->kind, next->command);
        continue;
      }
      current_ = std::move(next);
      offset_ = 0;
      nextByteAt_ = std::max(now, lineFreeAt_);
    }
    const std::string& bytes = current_->bytes;
    std::size_t want = bytes.size() - offset_;
    double byteSeconds = 0;
    if (current_->paced) {
      if (now < nextByteAt_) return;
      if (now - nextByteAt_ > kMaxLagSeconds) nextByteAt_ = now;
      byteSeconds = kBitsPerByte / static_cast<double>(LineSpeedBitsPerSecond());
      // Every byte whose slot has begun by now; the quotient is small and non-negative here.
      const auto started = static_cast<std::size_t>((now - nextByteAt_) / byteSeconds) + 1;
      want = std::min({want, started, kMaxChunkBytes});
    }
    const ssize_t n = write(master_, bytes.data() + offset_, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      waitWritable_ = true;  // EAGAIN: the monitor is not reading; wait until there is room
      return;
    }
    offset_ += static_cast<std::size_t>(n);
    if (current_->paced) {
      nextByteAt_ += static_cast<double>(n) * byteSeconds;
      lineFreeAt_ = nextByteAt_;
    } else {
      lineFreeAt_ = now;
    }
    if (offset_ == bytes.size()) FinishCurrent(now);
  }
}

void PtyServer::ReadInput(double now) {
  char buffer[kReadBytes];
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const std::string bytes(buffer, static_cast<std::size_t>(n));
    Note(now, "rx", bytes, "command", "");
    exchange_.Receive(bytes, now);
  }
}

bool PtyServer::TakeSignals() {
  bool stop = false;
  signalfd_siginfo info{};
  while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGUSR1) {
      resetAsked_ = true;
    } else {
      stop = true;
    }
  }
  return stop;
}

bool PtyServer::SleepUnlessStopped(double seconds) {
  const double until = Elapsed() + seconds;
  for (double now = Elapsed(); now < until; now = Elapsed()) {
    pollfd fd{signalFd_, POLLIN, 0};
    const timespec ts = ToTimespec(until - now);
    if (ppoll(&fd, 1, &ts, nullptr) > 0 && TakeSignals()) return true;
  }
  return false;
}

bool PtyServer::ResetDue(double now) const {
  const bool timeCame = options_.resetEverySeconds && now >= nextResetAt_;
  return (resetAsked_ || timeCame) && !current_;
}

void PtyServer::Reset(double now) {
  resetAsked_ = false;
  if (options_.resetEverySeconds) {
    while (nextResetAt_ <= now)
      nextResetAt_ += *options_.resetEverySeconds;
  }
  Note(now, "tx", "", "reset", "");
  exchange_.Reset(now);
}

void PtyServer::Hangup(double now) {
  hungUp_ = true;
  FinishCurrent(now);
  waitWritable_ = false;
  Note(now, "tx", "", "hangup", "");
  // Where the kernel lets us, hang up the terminal itself: every descriptor on it (the monitor's
  // and ours) sees the hangup, and the same path serves again afterwards. Otherwise close the
  // pseudo-terminal; a new one comes back under the same link name but at a new path.
  const bool samePath = ioctl(keeper_, TIOCVHANGUP) == 0;
  if (samePath) {
    close(keeper_);
    keeper_ = -1;
  } else {
    RemoveLink();
    ClosePty();
  }
  if (SleepUnlessStopped(options_.hangup->downSeconds)) {
    stop_ = true;
    return;
  }
  if (samePath) {
    OpenKeeper();
    tcflush(keeper_, TCIOFLUSH);
  } else {
    OpenPty();
    PublishLink();
    Announce();
  }
  now = Elapsed();
  lineFreeAt_ = now;
  exchange_.Reconnect(now);
  Note(now, "tx", "", samePath ? "reconnect" : "reconnect-new-pty", slavePath_);
}

bool PtyServer::VanishDue(double now) {
  if (nextVanish_ >= options_.vanish.size()) return false;
  const VanishOption& v = options_.vanish[nextVanish_];
  if (now < v.afterSeconds) return false;
  if (now >= v.afterSeconds + kMaxVanishDelaySeconds) return true;
  ReadInput(now);  // a command that has just come is answered first
  const auto due = exchange_.NextDueSeconds();
  const bool queued = due && *due <= now + kQuietBeforeVanishSeconds;
  return !current_ && !queued && now >= lineFreeAt_ + kQuietBeforeVanishSeconds;
}

void PtyServer::Vanish(double now, const VanishOption& vanish) {
  FinishCurrent(now);
  waitWritable_ = false;
  exchange_.DropPending();
  Note(now, "tx", "", "vanish", slavePath_);
  RemoveLink();
  // The new terminal is taken before the old one closes, so that it has another number.
  const int oldMaster = master_;
  const int oldKeeper = keeper_;
  OpenPty();
  close(oldKeeper);
  close(oldMaster);
  if (SleepUnlessStopped(vanish.forSeconds)) {
    stop_ = true;
    return;
  }
  PublishLink();
  Announce();
  now = Elapsed();
  lineFreeAt_ = now;
  Note(now, "tx", "", "return", slavePath_);
}

int PtyServer::Run() {
  try {
    return Serve();
  } catch (...) {
    RemoveLink();
    throw;
  }
}

int PtyServer::Serve() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t handledSignals;
  sigemptyset(&handledSignals);
  sigaddset(&handledSignals, SIGINT);
  sigaddset(&handledSignals, SIGTERM);
  sigaddset(&handledSignals, SIGHUP);
  sigaddset(&handledSignals, SIGUSR1);
  if (sigprocmask(SIG_BLOCK, &handledSignals, nullptr) != 0) Fail("cannot block signals");
  signalFd_ = signalfd(-1, &handledSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd_ < 0) Fail("cannot watch signals");
  if (!options_.recordPath.empty()) {
    recordFd_ = open(options_.recordPath.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (recordFd_ < 0) Fail("cannot write " + options_.recordPath);
  }
  OpenPty();
  PublishLink();
  start_ = std::chrono::steady_clock::now();
  exchange_.Start(0);
  if (options_.resetEverySeconds) nextResetAt_ = *options_.resetEverySeconds;
  Announce();

  while (!stop_) {
    double now = Elapsed();
    if (options_.hangup && !hungUp_ && now >= options_.hangup->afterSeconds) {
      Hangup(now);
      continue;
    }
    if (VanishDue(now)) {
      Vanish(now, options_.vanish[nextVanish_++]);
      continue;
    }
    if (ResetDue(now)) Reset(now);
    Pump(now);

    std::optional<double> wake;
    if (current_ && !waitWritable_) {
      wake = current_->paced ? nextByteAt_ : now;
    } else if (!current_) {
      wake = exchange_.NextDueSeconds();
      if (wake) wake = std::max(*wake, lineFreeAt_);
    }
    if (options_.hangup && !hungUp_) {
      wake = std::min(wake.value_or(options_.hangup->afterSeconds), options_.hangup->afterSeconds);
    }
    if (options_.resetEverySeconds && !current_) {
      wake = std::min(wake.value_or(nextResetAt_), nextResetAt_);
    }
    if (nextVanish_ < options_.vanish.size()) {
      // Its time; then the moment the line will have been quiet long enough, or the latest.
      const VanishOption& v = options_.vanish[nextVanish_];
      const double quietAt = lineFreeAt_ + kQuietBeforeVanishSeconds;
      const double at = now < v.afterSeconds ? v.afterSeconds
                        : quietAt > now      ? quietAt
                                             : v.afterSeconds + kMaxVanishDelaySeconds;
      wake = std::min(wake.value_or(at), at);
    }
    pollfd fds[2] = {{signalFd_, POLLIN, 0},
                     {master_, static_cast<short>(POLLIN | (waitWritable_ ? POLLOUT : 0)), 0}};
    timespec ts{};
    if (wake) ts = ToTimespec(*wake - Elapsed());
    const int ready = ppoll(fds, 2, wake ? &ts : nullptr, nullptr);
    if (ready < 0 && errno != EINTR) Fail("cannot wait for the line");
    if (ready <= 0) continue;
    if ((fds[0].revents & POLLIN) && TakeSignals()) break;
    now = Elapsed();
    if (fds[1].revents & POLLOUT) waitWritable_ = false;
    if (fds[1].revents & POLLIN) ReadInput(now);
    if ((fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN)) {
      // Only when our own slave descriptor is gone (a hangup from outside): take a new one.
      if (keeper_ >= 0) close(keeper_);
      OpenKeeper();
    }
  }
  FinishCurrent(Elapsed());
  RemoveLink();
  ClosePty();
  return 0;
}

}  // namespace monitor::sim
