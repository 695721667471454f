// systemd's notices against a datagram socket the test holds in systemd's place: READY=1 and
// STOPPING=1 as asked, WATCHDOG=1 only from a pass and at most once each half period, and the
// notifier's own thread only waking the loop, never feeding the watchdog by itself.
#include "runtime/systemd_notifier.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace monitor {
namespace {

class NotifySocket {
 public:
  NotifySocket() {
    std::string pattern = (std::filesystem::temp_directory_path() / "notify.XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/notify";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::close(fd_);
    std::filesystem::remove_all(dir_);
  }
  // Every datagram that arrives within waitMilliseconds (then none more at once).
  std::vector<std::string> Received(int waitMilliseconds = 0) {
    std::vector<std::string> got;
    pollfd ready{fd_, POLLIN, 0};
    while (::poll(&ready, 1, got.empty() ? waitMilliseconds : 0) > 0) {
      char buffer[256];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  std::string dir_, path_;
  int fd_ = -1;
};

using Notices = std::vector<std::string>;

TEST(SystemdNotifier, ReadyAndStoppingAreSentAsAskedWithNoWatchdog) {
  NotifySocket socket;
  std::atomic<int> wakes{0};
  SystemdNotifier notifier([&] { ++wakes; });
  EXPECT_EQ(notifier.FeedInterval().count(), 0);
  notifier.Ready();
  notifier.PassTurned();  // no watchdog asked for: nothing
  notifier.Stopping();
  EXPECT_EQ(socket.Received(1000), (Notices{"READY=1", "STOPPING=1"}));
  EXPECT_EQ(wakes.load(), 0);
}

TEST(SystemdNotifier, OnlyAPassFeedsTheWatchdogAtHalfThePeriod) {
  NotifySocket socket;
  ::setenv("WATCHDOG_USEC", "200000", 1);
  std::atomic<int> wakes{0};
  SystemdNotifier notifier([&] { ++wakes; });
  EXPECT_EQ(notifier.FeedInterval(), std::chrono::milliseconds(100));
  notifier.PassTurned();  // too early: the period has only begun
  // A loop that does not turn: the thread keeps waking it, and nothing is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_GE(wakes.load(), 2);
  EXPECT_EQ(socket.Received(), Notices{});
  notifier.PassTurned();
  notifier.PassTurned();  // the next one is half a period away
  EXPECT_EQ(socket.Received(1000), Notices{"WATCHDOG=1"});
}

}  // namespace
}  // namespace monitor
