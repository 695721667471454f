// SerialLink against a real pseudo-terminal linked as COM1 in a scratch working directory: what
// goes out, what comes in, the queue limit, line settings, refusals, closing and hangups.
#include "link/serial_link.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The message and the line that names the device and the reason.
template <typename F>
std::pair<std::string, std::string> FailureWithDetail(F&& action) {
  try {
    action();
  } catch (const FatalError& e) {
    return {std::string(e.Message()), e.Detail()};
  }
  return {"no failure", ""};
}

// A line about the port: program, UTC time, name, device, and what happened.
bool IsNotice(const std::string& line, const std::string& device, const std::string& what) {
  static const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC");
  const std::string head = "quillet: ";
  const std::string tail = ": COM1 (" + device + ") " + what;
  return line.size() == head.size() + 23 + tail.size() && line.starts_with(head) &&
         line.ends_with(tail) && std::regex_match(line.substr(head.size(), 23), time);
}

// The wakes of every thread of this process but the calling one (voluntary context switches).
long long OtherThreadsWakes() {
  long long wakes = 0;
  const std::string self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) wakes += std::stoll(line.substr(24));
  }
  return wakes;
}

double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenPty();
    std::filesystem::create_symlink(slavePath_, "COM1");
    std::filesystem::create_symlink(slavePath_, "COM2");
    ASSERT_EQ(::pipe2(notices_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  void TearDown() override {
    CloseMaster();
    for (int fd : notices_)
      ::close(fd);
  }
  void OpenPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slavePath_ = ::ptsname(master_);
    // Our own view of the line's settings, opened before the link sets exclusive use.
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
  }
  // The receiver goes away: its pseudo-terminal closes, and COM1 dangles.
  void CloseMaster() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    master_ = slave_ = -1;
  }
  // A new pseudo-terminal (another /dev/pts/N) linked as COM1 in one step, as a udev link moves.
  void LinkNewPty() {
    OpenPty();
    std::filesystem::create_symlink(slavePath_, "COM1.new");
    std::filesystem::rename("COM1.new", "COM1");
  }

  // Notices go to a pipe; the system's own ports are never reached, not even by a fallback.
  SerialLinkEnvironment Environment() const {
    return {notices_[1],
            {(scratch_.path() / "no-uart-1").string(), (scratch_.path() / "no-uart-2").string()}};
  }
  // Every line the link has written about the port so far.
  std::string Notices() {
    char chunk[512];
    for (ssize_t n; (n = ::read(notices_[0], chunk, sizeof chunk)) > 0;)
      notices_seen_.append(chunk, static_cast<std::size_t>(n));
    return notices_seen_;
  }
  // The lines written so far, once there are at least count of them.
  std::vector<std::string> WaitForNotices(std::size_t count) {
    std::vector<std::string> lines;
    WaitUntil([&] {
      lines.clear();
      std::istringstream in(Notices());
      for (std::string line; std::getline(in, line);)
        lines.push_back(line);
      return lines.size() >= count;
    });
    return lines;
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
  int notices_[2] = {-1, -1};
  std::string notices_seen_;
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

// A relay takes each chunk as it is read: every byte in order, off the test's thread, with no
// wake for it and nothing left in the queue, so that no amount unread can overflow it.
TEST_F(SerialLinkTest, AChunkTakerGetsEveryByteInsteadOfTheQueue) {
  std::mutex mutex;
  std::string taken;
  bool onOtherThread = true;
  std::atomic<int> wakes{0};
  SerialLinkEnvironment environment = Environment();
  const std::thread::id testThread = std::this_thread::get_id();
  environment.takeChunk = [&](std::span<const std::uint8_t> chunk, bool lineError) {
    std::lock_guard lock(mutex);
    taken.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    onOtherThread = onOtherThread && std::this_thread::get_id() != testThread;
    EXPECT_FALSE(lineError);  // a pseudo-terminal has no line errors
  };
  SerialLink link([&] { ++wakes; }, "quillet", environment);
  link.OpenLink("1", "19200");
  std::string all;
  for (int i = 0; i < 2000; ++i)
    all.push_back(static_cast<char>(i % 256));
  WriteMaster(all);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return taken.size() >= all.size();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(taken, all);
  EXPECT_TRUE(onOtherThread);
  EXPECT_EQ(wakes.load(), 0);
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
  EXPECT_EQ(FailureWithDetail([&] { link.ReadByte(); }),
            std::make_pair(std::string(message::kCommunicationBufferOverflow),
                           "COM1 (" + slavePath_ +
                               "): more than 512 bytes arrived before the program could take "
                               "them, and the rest were lost"));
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

// The message a user outside the serial-port group must see, and which group to join.
TEST_F(SerialLinkTest, PortWithoutRightsIsPermissionDenied) {
  const std::pair<std::string, std::string> refused = {
      std::string(message::kPermissionDenied), "COM1 -> " + slavePath_ + ": Permission denied"};
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(slavePath_.c_str(), 0), 0);
    SerialLink link(nullptr);
    EXPECT_EQ(FailureWithDetail([&] { link.OpenLink("1", "9600"); }), refused);
    return;
  }
  // Root opens anything: try from a child that gave its rights up, on a port of the usual group.
  std::string hint;
  if (const group* dialout = ::getgrnam("dialout")) {
    ASSERT_EQ(::chown(slavePath_.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(slavePath_.c_str(), 0660), 0);
    hint = " (join the dialout group)";
  } else {
    ASSERT_EQ(::chmod(slavePath_.c_str(), 0), 0);
  }
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0755), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setgroups(0, nullptr) != 0 || ::setuid(65534) != 0) ::_exit(2);
    SerialLink link(nullptr);
    const auto got = FailureWithDetail([&] { link.OpenLink("1", "9600"); });
    if (got.first != refused.first) ::_exit(1);
    ::_exit(got.second == refused.second + hint ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: wrong message, 2: could not drop rights, 3: the detail is not " << refused.second
      << hint;
}

// What the user reads right after the report line: the entry, where it leads, and why not.
TEST_F(SerialLinkTest, StartUpFailuresNameTheDeviceAndTheReason) {
  const std::string scratch = scratch_.path().string();
  struct Case {
    const char* legend;
    std::function<void()> prepare;  // COM1 and COM2 are gone before it runs
    const char* comPort;
    const char* baudRate;
    std::string_view message;
    std::string detail;
  };
  int holder = -1;
  const std::vector<Case> cases = {
      {"dangling link",
       [&] { std::filesystem::create_symlink(scratch + "/no-such-adapter", "COM1"); }, "1", "9600",
       message::kDeviceUnavailable,
       "COM1 -> " + scratch + "/no-such-adapter: No such file or directory"},
      {"no entry: the system's first port", [] {}, "1", "9600", message::kDeviceUnavailable,
       scratch + "/no-uart-1: No such file or directory"},
      {"no entry: the system's second port", [] {}, "2", "9600", message::kDeviceUnavailable,
       scratch + "/no-uart-2: No such file or directory"},
      {"regular file", [] { std::ofstream("COM1") << "not a port"; }, "1", "9600",
       message::kDeviceUnavailable, "COM1: not a terminal"},
      {"link to a directory", [&] { std::filesystem::create_symlink(scratch, "COM1"); }, "1",
       "9600", message::kDeviceUnavailable, "COM1 -> " + scratch + ": not a terminal"},
      {"held by another program",
       [&] {
         std::filesystem::create_symlink(slavePath_, "COM1");
         holder = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
         ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
       },
       "1", "9600", message::kPermissionDenied,
       "COM1 -> " + slavePath_ + ": held by another program"},
      {"speed outside the eleven", [&] { std::filesystem::create_symlink(slavePath_, "COM1"); },
       "1", "38400", message::kBadFileName,
       // The settings file and line are added by the program's start-up, as for every item.
       "speed \"38400\" is not one of 75 110 150 300 600 1200 1800 2400 4800 9600 19200"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("COM1");
    std::filesystem::remove_all("COM2");
    c.prepare();
    SerialLink link(nullptr, "quillet", Environment());
    EXPECT_EQ(FailureWithDetail([&] { link.OpenLink(c.comPort, c.baudRate); }),
              std::make_pair(std::string(c.message), c.detail))
        << c.legend;
    if (holder >= 0) ::close(holder);
    holder = -1;
  }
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

TEST_F(SerialLinkTest, PortThatGoesAwayIsOpenedAgainWhenItComesBackUnderTheSameName) {
  std::atomic<int> wakes{0};
  SerialLink link([&] { ++wakes; }, "Quillet", Environment());
  link.OpenLink("1", "4800");
  EXPECT_TRUE(link.PortPresent());
  WriteMaster("a");
  ASSERT_TRUE(WaitUntil([&] { return link.BytesWaiting() == 1; }));
  // The arrival's wake follows the byte into the queue: count it before the loss.
  ASSERT_TRUE(WaitUntil([&] { return wakes.load() == 1; }));
  const std::string firstDevice = slavePath_;

  // The main loop is woken at once, and then sees the port away.
  int wakesBefore = wakes.load();
  CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return wakes.load() > wakesBefore; }));
  EXPECT_FALSE(link.PortPresent());
  link.SendCommand("*CLS");  // away: dropped, not kept for later

  wakesBefore = wakes.load();
  LinkNewPty();
  const termios found = LineSettings();
  ASSERT_TRUE(WaitUntil([&] { return wakes.load() > wakesBefore; }));
  EXPECT_TRUE(link.PortPresent());

  // Set up exactly as at start-up.
  termios t = LineSettings();
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B4800));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  link.SendCommand(":PTIM:TINT?");
  EXPECT_EQ(ReadMaster(), ":PTIM:TINT?\r");
  WriteMaster("b");
  ASSERT_TRUE(WaitUntil([&] { return link.BytesWaiting() == 2; }));
  EXPECT_EQ(link.ReadByte(), 'a');  // what came before the loss is still delivered
  EXPECT_EQ(link.ReadByte(), 'b');

  const std::vector<std::string> lines = WaitForNotices(2);
  ASSERT_EQ(lines.size(), 2u) << Notices();
  // What the system said: the terminal hung up (and its node went with it).
  EXPECT_TRUE(IsNotice(lines[0], firstDevice, "lost: hung up") ||
              lines[0].find(") lost: hung up; ") != std::string::npos)
      << lines[0];
  EXPECT_TRUE(IsNotice(lines[1], slavePath_, "back")) << lines[1];

  // Closing puts back what the returned device had.
  link.CloseLink();
  const termios after = LineSettings();
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&found));
  EXPECT_EQ(Notices().size(), lines[0].size() + lines[1].size() + 2) << "no further lines";
}

TEST_F(SerialLinkTest, PortAwayCostsNoCpuAndCloseEndsTheWaitAtOnce) {
  SerialLink link(nullptr, "quillet", Environment());
  link.OpenLink("1", "9600");
  CloseMaster();
  ASSERT_EQ(WaitForNotices(1).size(), 1u);
  const double cpuBefore = ProcessCpuSeconds();
  // Ends just after the second look, so that the next one is almost a second away.
  std::this_thread::sleep_for(2050ms);
  // A spinning receiver would burn close to two seconds; looking once a second costs nothing.
  EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.2);
  link.SendCommand("*CLS");
  EXPECT_EQ(link.BytesWaiting(), 0);
  const auto start = std::chrono::steady_clock::now();
  link.CloseLink();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_FALSE(link.PortPresent());
  EXPECT_EQ(WaitForNotices(1).size(), 1u) << "nothing more is said while away";
}

TEST_F(SerialLinkTest, NameThatLeadsToAnotherDeviceIsFollowed) {
  SerialLink link(nullptr, "quillet", Environment());
  link.OpenLink("1", "9600");
  const int oldMaster = master_;
  const int oldView = slave_;
  const std::string oldDevice = slavePath_;
  LinkNewPty();  // the old device stays there
  const std::vector<std::string> lines = WaitForNotices(2);
  ASSERT_EQ(lines.size(), 2u) << Notices();
  EXPECT_TRUE(IsNotice(lines[0], oldDevice, "lost: replaced by another device")) << lines[0];
  EXPECT_TRUE(IsNotice(lines[1], slavePath_, "back")) << lines[1];
  link.SendCommand("*CLS");
  EXPECT_EQ(ReadMaster(), "*CLS\r");
  // The old device was let go.
  const int again = ::open(oldDevice.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
  for (int fd : {again, oldView, oldMaster})
    ::close(fd);
}

TEST_F(SerialLinkTest, DeviceThatComesBackUnusableIsLookedForAgain) {
  SerialLink link(nullptr, "quillet", Environment());
  link.OpenLink("1", "9600");
  CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return !link.PortPresent(); }));

  std::filesystem::remove("COM1");
  std::ofstream("COM1") << "not a terminal";
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(link.PortPresent());

  OpenPty();
  const int holder = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  std::filesystem::create_symlink(slavePath_, "COM1.new");
  std::filesystem::rename("COM1.new", "COM1");
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(link.PortPresent()) << "held by another program";

  ::close(holder);
  ASSERT_TRUE(WaitUntil([&] { return link.PortPresent(); }));
  link.SendCommand("*CLS");
  EXPECT_EQ(ReadMaster(), "*CLS\r");
}

// Without a COM1 entry the system's own first port is used, which on many boards is the serial
// console: said once, naming it. Through an entry nothing is said.
TEST_F(SerialLinkTest, FallbackToTheSystemPortIsSaid) {
  const SerialLinkEnvironment environment = Environment();
  {
    SerialLink throughEntry(nullptr, "quillet", environment);
    throughEntry.OpenLink("1", "9600");
  }
  EXPECT_EQ(Notices(), "");
  std::filesystem::remove("COM1");
  std::filesystem::create_symlink(slavePath_, environment.systemPorts[0]);
  SerialLink link(nullptr, "Tessel", environment);
  link.OpenLink("1", "9600");
  link.SendCommand("*CLS");
  EXPECT_EQ(ReadMaster(), "*CLS\r");
  const std::string said = Notices();
  EXPECT_NE(said.find("tessel: "), std::string::npos) << said;
  EXPECT_TRUE(said.ends_with(": COM1 (" + environment.systemPorts[0] +
                             ") opened: there is no COM1 entry in the working directory, so the "
                             "system's own serial port is used (on many boards the serial "
                             "console)\n"))
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
}

// Standard error that nobody reads (a pipe whose reader stalled): the lost and back lines are
// dropped, not waited for, so the receiving thread still finds the port again and takes its
// bytes; once the pipe is read again, the next line says how many were dropped.
TEST_F(SerialLinkTest, NoticesNobodyReadsNeverHoldUpTheReceivingThread) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);  // blocking, as a shell's pipe is
  struct Closed {
    int fd;
    ~Closed() { ::close(fd); }
  } writer{ends[1]};  // closed after the link, which writes to it
  ::signal(SIGPIPE, SIG_IGN);
  const std::string path = "/proc/self/fd/" + std::to_string(ends[1]);
  const int filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  while (::write(filler, "f", 1) == 1) {
  }
  ::close(filler);

  SerialLinkEnvironment environment = Environment();
  environment.noticeFd = ends[1];
  SerialLink link(nullptr, "quillet", environment);
  // Closed before the link: a receiving thread stuck in the pipe would get EPIPE and let go.
  Closed reader{ends[0]};
  link.OpenLink("1", "9600");
  CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return !link.PortPresent(); }));
  LinkNewPty();
  ASSERT_TRUE(WaitUntil([&] { return link.PortPresent(); })) << "the loss line held it up";
  WriteMaster("x");
  ASSERT_TRUE(WaitUntil([&] { return link.BytesWaiting() == 1; }));

  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  char chunk[4096];
  while (::read(ends[0], chunk, sizeof chunk) > 0) {
  }
  CloseMaster();
  std::string said;
  ASSERT_TRUE(WaitUntil([&] {
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;)
      said.append(chunk, static_cast<std::size_t>(n));
    return said.find(" lost: ") != std::string::npos;
  })) << said;
  EXPECT_TRUE(said.starts_with("quillet: 2 lines dropped: standard error was not being read\n"))
      << said;
}

// A COM1 link that vanishes must not make the program take the machine's own first port.
TEST_F(SerialLinkTest, PortFoundThroughAnEntryIsLookedForOnlyThere) {
  const int spareMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(spareMaster, 0);
  ASSERT_EQ(::grantpt(spareMaster), 0);
  ASSERT_EQ(::unlockpt(spareMaster), 0);
  const SerialLinkEnvironment environment = Environment();
  std::filesystem::create_symlink(::ptsname(spareMaster), environment.systemPorts[0]);

  SerialLink link(nullptr, "quillet", environment);
  link.OpenLink("1", "9600");
  CloseMaster();
  std::filesystem::remove("COM1");
  ASSERT_TRUE(WaitUntil([&] { return !link.PortPresent(); }));
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(link.PortPresent());

  LinkNewPty();
  ASSERT_TRUE(WaitUntil([&] { return link.PortPresent(); }));
  link.SendCommand("*CLS");
  EXPECT_EQ(ReadMaster(), "*CLS\r");
  ::close(spareMaster);
}

// A closed pseudo-terminal's number goes to the next program that asks for one (a login
// session, say); behind the unchanged COM1 link that is not the receiver.
TEST_F(SerialLinkTest, NewTerminalOnTheLostNumberIsTakenOnlyWhenLinkedAnew) {
  SerialLink link(nullptr, "quillet", Environment());
  link.OpenLink("1", "9600");
  const std::string lostDevice = slavePath_;
  CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return !link.PortPresent(); }));
  OpenPty();  // the lowest free number: most often the one just freed
  if (slavePath_ != lostDevice) GTEST_SKIP() << "another program took " << lostDevice;
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(link.PortPresent());
  std::filesystem::create_symlink(slavePath_, "COM1.new");
  std::filesystem::rename("COM1.new", "COM1");
  ASSERT_TRUE(WaitUntil([&] { return link.PortPresent(); }));
  link.SendCommand("*CLS");
  EXPECT_EQ(ReadMaster(), "*CLS\r");
}

// The main thread keeps sending while the receiving thread swaps the descriptor; run under
// ThreadSanitizer this shows the hand-over is race-free.
TEST_F(SerialLinkTest, SendingWhileThePortGoesAndComesBackIsSafe) {
  SerialLink link(nullptr, "quillet", Environment());
  link.OpenLink("1", "19200");
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done) {
      link.SendCommand("x");
      (void)link.BytesWaiting();
      (void)link.PortPresent();
      std::this_thread::sleep_for(2ms);
    }
  });
  for (int round = 0; round < 2; ++round) {
    CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !link.PortPresent(); }));
    LinkNewPty();
    ASSERT_TRUE(WaitUntil([&] { return link.PortPresent(); }));
  }
  done = true;
  sender.join();
  const std::string sent = ReadMaster();
  EXPECT_EQ(sent.find_first_not_of("x\r"), std::string::npos);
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

// The hub names its port by path: the same set-up, and no fall-back when the path leads nowhere.
TEST_F(SerialLinkTest, ADeviceNamedByItsPathIsSetUpAsCom1IsAndNeverFallsBack) {
  SerialLink link(nullptr, "z3815a-hub", Environment());
  link.OpenDevice(slavePath_, "19200");
  const termios line = LineSettings();
  EXPECT_EQ(cfgetospeed(&line), B19200);
  link.SendCommand("*CLS");
  EXPECT_EQ(ReadMaster(), "*CLS\r");
  link.CloseLink();

  const std::string missing = (scratch_.path() / "gone").string();
  EXPECT_EQ(FailureWithDetail([&] { link.OpenDevice(missing, "9600"); }),
            std::make_pair(std::string(message::kDeviceUnavailable),
                           missing + ": No such file or directory"));
  EXPECT_EQ(FailureWithDetail([&] { link.OpenDevice(slavePath_, "38400"); }).first,
            message::kBadFileName);
}

// /dev/pts changes whenever any terminal on the machine opens or closes: a port named by its
// path there must not wake the receiving thread for each of them.
TEST_F(SerialLinkTest, OtherTerminalsOpeningBesideADeviceNamedByItsPathWakeNothing) {
  SerialLink link(nullptr, "z3815a-hub", Environment());
  link.OpenDevice(slavePath_, "19200");
  std::this_thread::sleep_for(100ms);  // the receiving thread settles in its wait
  const long long before = OtherThreadsWakes();
  for (int i = 0; i < 40; ++i) {
    const int other = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::unlockpt(other), 0);
    std::this_thread::sleep_for(2ms);
    ::close(other);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_LT(OtherThreadsWakes() - before, 10) << "a wake for each terminal that came and went";
  EXPECT_TRUE(link.PortPresent());
  link.CloseLink();
}

// The main loop's side of a wait on the port: what a host's Idle does around its poll().
class LoopOnThePort {
 public:
  explicit LoopOnThePort(SerialLink& link) : link_(link) {}
  // One sleep of at most timeoutMs, watching the port as a host does.
  void Wait(int timeoutMs) {
    const int fd = link_.ArrivalDescriptor();
    pollfd arrival{fd, POLLIN, 0};
    link_.LoopSleeping();
    const int ready = ::poll(&arrival, 1, timeoutMs);
    link_.LoopAwake(fd >= 0, ready > 0 && arrival.revents != 0);
  }
  // Sleeps and takes until the queue holds count bytes.
  bool WaitForBytes(int count) {
    return WaitUntil([&] {
      Wait(10);
      return link_.BytesWaiting() >= count;
    });
  }

 private:
  SerialLink& link_;
};

TEST_F(SerialLinkTest, ALoopWaitingOnThePortTakesTheBytesItselfUnderTheSameLimit) {
  std::atomic<int> wakes{0};
  SerialLink link([&] { ++wakes; }, "quillet", Environment());
  link.OpenLink("1", "19200");
  LoopOnThePort loop(link);
  ASSERT_GE(link.ArrivalDescriptor(), 0);
  // The hand-over: the receiving thread may still take these.
  for (const char* first : {"a", "z"}) {
    loop.Wait(0);
    WriteMaster(first);
    ASSERT_TRUE(loop.WaitForBytes(1));
    EXPECT_EQ(link.ReadByte(), first[0]);
  }

  const int wakesBefore = wakes.load();
  for (int chunk = 0; chunk < 16; ++chunk) {
    WriteMaster(std::string(32, static_cast<char>('b' + chunk)));
    ASSERT_TRUE(loop.WaitForBytes(32 * (chunk + 1)));
  }
  // Without the hand-over every chunk would wake the loop from the receiving thread. A few may
  // come all the same: the hand-over's last, and one each time this thread is held off the CPU
  // between two waits for longer than kLoopAwayMs on a loaded machine.
  EXPECT_LE(wakes.load() - wakesBefore, 3);
  EXPECT_EQ(link.BytesWaiting(), 512);

  WriteMaster("x");  // the 513th unread byte: the loop's read latches overflow as a full queue does
  pollfd arrival{link.ArrivalDescriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&arrival, 1, 10000), 1);
  loop.Wait(0);
  EXPECT_EQ(link.BytesWaiting(), 512);
  EXPECT_EQ(FailureOf([&] { link.ReadByte(); }), message::kCommunicationBufferOverflow);
}

TEST_F(SerialLinkTest, ALoopAwayFromItsWaitLeavesTheBytesToTheReceivingThread) {
  std::atomic<int> wakes{0};
  SerialLink link([&] { ++wakes; }, "quillet", Environment());
  link.OpenLink("1", "19200");
  LoopOnThePort loop(link);
  loop.Wait(0);
  WriteMaster("a");
  ASSERT_TRUE(loop.WaitForBytes(1));
  WriteMaster("b");  // by now the bytes are the loop's
  ASSERT_TRUE(loop.WaitForBytes(2));
  // The loop stays busy from here on: the bytes still leave the line, and it is woken for them.
  const int wakesBefore = wakes.load();
  WriteMaster("c");
  ASSERT_TRUE(WaitUntil([&] { return link.BytesWaiting() == 3; }));
  EXPECT_TRUE(WaitUntil([&] { return wakes.load() > wakesBefore; }));
  EXPECT_EQ(link.ReadByte(), 'a');
  EXPECT_EQ(link.ReadByte(), 'b');
  EXPECT_EQ(link.ReadByte(), 'c');
}

TEST_F(SerialLinkTest, APortLostWhileTheLoopWaitsOnItIsLeftToTheReceivingThread) {
  std::atomic<int> wakes{0};
  SerialLink link([&] { ++wakes; }, "quillet", Environment());
  link.OpenLink("1", "4800");
  LoopOnThePort loop(link);
  loop.Wait(0);
  WriteMaster("a");
  ASSERT_TRUE(loop.WaitForBytes(1));
  const std::string firstDevice = slavePath_;

  CloseMaster();
  // The loop finds the port failing, stops watching it at once (no spinning on a hung-up port)
  // and the receiving thread releases it and says so.
  ASSERT_TRUE(WaitUntil([&] {
    loop.Wait(10);
    return !link.PortPresent() && link.ArrivalDescriptor() < 0;
  }));
  const std::vector<std::string> lost = WaitForNotices(1);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_NE(lost[0].find("COM1 (" + firstDevice + ") lost: "), std::string::npos) << lost[0];

  LinkNewPty();
  ASSERT_TRUE(WaitUntil([&] { return link.PortPresent() && link.ArrivalDescriptor() >= 0; }));
  WriteMaster("b");
  ASSERT_TRUE(loop.WaitForBytes(2));
  EXPECT_EQ(link.ReadByte(), 'a');
  EXPECT_EQ(link.ReadByte(), 'b');
}

}  // namespace
}  // namespace monitor
