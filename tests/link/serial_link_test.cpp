// SerialLink against a real pseudo-terminal linked as COM1 in a scratch working directory: what
// goes out, what comes in, the queue limit, line settings, refusals, closing and hangups.
#include "link/serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "common/fatal_error.h"
#include "tests/link/scratch_directory.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

// Generous: the machine is shared and a loaded one can be slow.
constexpr auto kDeadline = 10s;

bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

template <typename F>
std::string FailureOf(F&& action) {
  try {
    action();
  } catch (const FatalError& e) {
    return std::string(e.Message());
  }
  return "no failure";
}

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slavePath_ = ::ptsname(master_);
    // Our own view of the line's settings, opened before the link sets exclusive use.
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    std::filesystem::create_symlink(slavePath_, "COM1");
    std::filesystem::create_symlink(slavePath_, "COM2");
  }
  void TearDown() override {
    if (slave_ >= 0) ::close(slave_);
    CloseMaster();
  }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  void WriteMaster(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything the link sent until the line has been quiet for quietMs.
  std::string ReadMaster(int quietMs = 200) {
    std::string got;
    pollfd in{master_, POLLIN, 0};
    while (::poll(&in, 1, quietMs) > 0) {
      char chunk[256];
      ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }
  termios LineSettings() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(slave_, &t), 0);
    return t;
  }

  testing::ScratchDirectory scratch_;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

TEST_F(SerialLinkTest, SendsTheCommandAndOneCarriageReturn) {
  SerialLink link(nullptr);
  link.OpenLink("1", "9600");
  link.SendCommand(":SYST:STAT?");
  EXPECT_EQ(ReadMaster(), ":SYST:STAT?\r");
  link.SendCommand("*CLS");
  link.SendCommand(":PTIM:TINT?");
  EXPECT_EQ(ReadMaster(), std::string("\x2A\x43\x4C\x53\x0D") + ":PTIM:TINT?\r");
  link.SendCommand(std::string("\t\x1a\xff \n", 5));  // nothing expanded or changed
  EXPECT_EQ(ReadMaster(), std::string("\t\x1a\xff \n\r", 6));
}

TEST_F(SerialLinkTest, EveryByteValueArrivesUnchangedInOrder) {
  std::atomic<int> wakes{0};
  SerialLink link([&] { ++wakes; });
  link.OpenLink("1", "19200");
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  WriteMaster(all);
  ASSERT_TRUE(WaitUntil([&] { return link.BytesWaiting() == 256; }));
  EXPECT_GT(wakes.load(), 0);
  for (int b = 0; b < 256; ++b)
    ASSERT_EQ(link.ReadByte(), b);
  EXPECT_EQ(link.BytesWaiting(), 0);
}

TEST_F(SerialLinkTest, BytesReceivedBeforeOpeningAreDiscarded) {
  WriteMaster("old\n");
  pollfd in{slave_, POLLIN, 0};
  ASSERT_EQ(::poll(&in, 1, 5000), 1);  // the old line has reached the port's input
  SerialLink link(nullptr);
  link.OpenLink("1", "9600");
  WriteMaster("N");
  ASSERT_TRUE(WaitUntil([&] { return link.BytesWaiting() > 0; }));
  EXPECT_EQ(link.ReadByte(), 'N');
}

TEST_F(SerialLinkTest, ReadByteOnAnEmptyQueueWaitsForAByte) {
  SerialLink link(nullptr);
  link.OpenLink("1", "9600");
  std::thread later([this] {
    std::this_thread::sleep_for(50ms);
    WriteMaster("x");
  });
  EXPECT_EQ(link.ReadByte(), 'x');
  later.join();
}

TEST_F(SerialLinkTest, OverflowAfter513UnreadBytes) {
  std::atomic<int> wakes{0};
  std::atomic<int> countAtLastWake{0};
  SerialLink* self = nullptr;
  SerialLink link([&] {
    countAtLastWake = self->BytesWaiting();
    ++wakes;
  });
  self = &link;
  link.OpenLink("1", "19200");
  WriteMaster(std::string(512, 'a'));
  ASSERT_TRUE(WaitUntil([&] { return countAtLastWake.load() == 512; }));
  const int before = wakes.load();
  WriteMaster("b");
  ASSERT_TRUE(WaitUntil([&] { return wakes.load() > before; }));  // the 513th byte was handled
  EXPECT_EQ(link.BytesWaiting(), 512);
  EXPECT_EQ(FailureOf([&] { link.ReadByte(); }), message::kCommunicationBufferOverflow);
  EXPECT_EQ(link.BytesWaiting(), 512);
}

struct SpeedCase {
  const char* comPort;
  const char* baudRate;
  speed_t expected;
};

class SerialLinkSpeed : public SerialLinkTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SerialLinkSpeed, SetsRawEightNoneOneAtTheSpeedAndRestoresOnClose) {
  const SpeedCase& c = GetParam();
  const termios original = LineSettings();
  SerialLink link(nullptr);
  link.OpenLink(c.comPort, c.baudRate);
  termios t = LineSettings();
  EXPECT_EQ(::cfgetospeed(&t), c.expected);
  EXPECT_EQ(::cfgetispeed(&t), c.expected);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  link.CloseLink();
  termios after = LineSettings();
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&original));
  EXPECT_EQ(after.c_lflag, original.c_lflag);
  EXPECT_EQ(after.c_iflag, original.c_iflag);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SerialLinkSpeed,
                         ::testing::Values(SpeedCase{"1", "9600", B9600},
                                           SpeedCase{"1", "1800", B1800}, SpeedCase{"1", "75", B75},
                                           SpeedCase{"1", "19 200", B19200},
                                           SpeedCase{"1", "", B300},
                                           SpeedCase{"2", "4800", B4800}));

TEST_F(SerialLinkTest, SpeedOutsideTheElevenIsRefusedAndThePortLeftFree) {
  for (const char* speed : {"38400", "57600", "0", "9601"}) {
    SerialLink refused(nullptr);
    EXPECT_EQ(FailureOf([&] { refused.OpenLink("1", speed); }), message::kBadFileName) << speed;
  }
  SerialLink link(nullptr);
  EXPECT_EQ(FailureOf([&] { link.OpenLink("1", "9600"); }), "no failure");
}

TEST_F(SerialLinkTest, PortHeldByAnotherLinkIsPermissionDenied) {
  SerialLink first(nullptr);
  first.OpenLink("1", "9600");
  SerialLink second(nullptr);
  EXPECT_EQ(FailureOf([&] { second.OpenLink("1", "9600"); }), message::kPermissionDenied);
  EXPECT_EQ(FailureOf([&] { second.OpenLink("2", "9600"); }), message::kPermissionDenied);
  first.CloseLink();
  EXPECT_EQ(FailureOf([&] { second.OpenLink("1", "9600"); }), "no failure");
}

// The message a user outside the serial-port group must see.
TEST_F(SerialLinkTest, PortWithoutRightsIsPermissionDenied) {
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(slavePath_.c_str(), 0), 0);
    SerialLink link(nullptr);
    EXPECT_EQ(FailureOf([&] { link.OpenLink("1", "9600"); }), message::kPermissionDenied);
    return;
  }
  // Root opens anything: try from a child that gave its rights up (the port is root's, 0620).
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0755), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    SerialLink link(nullptr);
    ::_exit(FailureOf([&] { link.OpenLink("1", "9600"); }) == message::kPermissionDenied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong message, 2: could not drop rights";
}

TEST_F(SerialLinkTest, CloseIsIdempotentAndAReopenStartsEmpty) {
  SerialLink link(nullptr);
  link.CloseLink();  // never opened
  link.OpenLink("1", "9600");
  WriteMaster("unread");
  ASSERT_TRUE(WaitUntil([&] { return link.BytesWaiting() == 6; }));
  link.CloseLink();
  link.CloseLink();
  EXPECT_EQ(link.BytesWaiting(), 0);
  link.SendCommand("*CLS");  // closed: nothing goes out, nothing fails
  EXPECT_EQ(ReadMaster(50), "");
  link.OpenLink("1", "9600");
  EXPECT_EQ(link.BytesWaiting(), 0);
  WriteMaster("z");
  ASSERT_TRUE(WaitUntil([&] { return link.BytesWaiting() == 1; }));
  EXPECT_EQ(link.ReadByte(), 'z');
}

double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST_F(SerialLinkTest, HangupDoesNotSpinAndCloseStillReturns) {
  SerialLink link(nullptr);
  link.OpenLink("1", "9600");
  CloseMaster();
  const double cpuBefore = ProcessCpuSeconds();
  std::this_thread::sleep_for(1s);
  // A spinning receiver would burn close to a whole second; resting costs next to nothing.
  EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.3);
  link.SendCommand("*CLS");  // the receiver is gone: no failure
  EXPECT_EQ(link.BytesWaiting(), 0);
  link.CloseLink();
}

TEST(SerialLinkDestructor, ClosesAnOpenLink) {
  testing::ScratchDirectory scratch;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::filesystem::create_symlink(::ptsname(master), "COM1");
  { SerialLink(nullptr).OpenLink("1", "9600"); }
  SerialLink again(nullptr);
  EXPECT_EQ(FailureOf([&] { again.OpenLink("1", "9600"); }), "no failure");
  again.CloseLink();
  ::close(master);
}

// COM1 entries that are not a usable port; never the system's own serial ports.
struct MissingCase {
  const char* legend;
  const char* comPort;
  const char* baudRate;
  std::string_view message;
};

void PrintTo(const MissingCase& c, std::ostream* os) {
  *os << c.legend;
}

class SerialLinkMissingPort : public ::testing::TestWithParam<MissingCase> {
 protected:
  testing::ScratchDirectory scratch_;
};

TEST_P(SerialLinkMissingPort, DanglingLink) {
  const MissingCase& c = GetParam();
  std::filesystem::create_symlink(scratch_.path() / "no-such-device", "COM1");
  SerialLink link(nullptr);
  EXPECT_EQ(FailureOf([&] { link.OpenLink(c.comPort, c.baudRate); }), c.message);
}

TEST_P(SerialLinkMissingPort, RegularFile) {
  const MissingCase& c = GetParam();
  std::ofstream("COM1") << "not a port";
  SerialLink link(nullptr);
  EXPECT_EQ(FailureOf([&] { link.OpenLink(c.comPort, c.baudRate); }), c.message);
}

TEST_P(SerialLinkMissingPort, Directory) {
  const MissingCase& c = GetParam();
  std::filesystem::create_directory("COM1");
  SerialLink link(nullptr);
  EXPECT_EQ(FailureOf([&] { link.OpenLink(c.comPort, c.baudRate); }), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Order, SerialLinkMissingPort,
    ::testing::Values(
        MissingCase{"usual settings", "1", "9600", message::kDeviceUnavailable},
        MissingCase{"speed refused after the port", "1", "38400", message::kDeviceUnavailable},
        MissingCase{"speed field refused first", "1", "115200", message::kBadFileName},
        MissingCase{"point in the speed", "1", "9600.0", message::kBadFileName},
        MissingCase{"word in the speed", "1", "9600 baud", message::kBadFileName},
        MissingCase{"port number", "3", "9600", message::kBadFileName}));

}  // namespace
}  // namespace monitor
