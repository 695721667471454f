// The real z3815a-sim binary on its pseudo-terminal, opened through DIR/COM1 the way a monitor
// opens it: exact bytes of a short exchange, pacing at the speed set on the port, a close and
// reopen, a port that vanishes and comes back, a receiver that restarts, and a clean end on
// SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class RunningSimulator {
 public:
  explicit RunningSimulator(const std::vector<std::string>& extra = {}) {
    char pattern[] = "/tmp/z3815a-sim-test.XXXXXX";
    dir_ = mkdtemp(pattern);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string binary = std::string(MONITOR_BINARY_DIR) + "/z3815a-sim";
    const std::string record = dir_ + "/sim.jsonl";
    std::vector<const char*> argv = {binary.c_str(), "--dir", dir_.c_str(), "--record",
                                     record.c_str()};
    for (const std::string& arg : extra)
      argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, binary.c_str(), &actions, nullptr, const_cast<char**>(argv.data()),
                          environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The announcement comes once the link is in place.
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n')
      announcement_ += ch;
    close(out[0]);
  }
  ~RunningSimulator() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  int Terminate() {
    kill(pid_, SIGTERM);
    int status = -1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  void Signal(int number) const { kill(pid_, number); }
  const std::string& Dir() const { return dir_; }
  const std::string& Announcement() const { return announcement_; }

 private:
  std::string dir_;
  std::string announcement_;
  pid_t pid_ = -1;
};

int OpenPort(const std::string& path, speed_t speed) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fd;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  tcsetattr(fd, TCSANOW, &t);
  // Whatever the simulator sent before (its first prompt) is let through and then discarded.
  usleep(100000);
  tcflush(fd, TCIOFLUSH);
  return fd;
}

void Send(int fd, const std::string& text) {
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// Reads until `prompts` prompts have come or the time is up; firstByteAt is when the first came.
std::string ReadPrompts(int fd, std::size_t prompts, double seconds,
                        Clock::time_point* firstByteAt = nullptr) {
  std::string got;
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline && Count(got, "scpi > ") < prompts) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    if (got.empty() && firstByteAt) *firstByteAt = Clock::now();
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Sends a status query and returns how long its page took against its nominal time at the speed.
double PageTimeRatio(int fd, double bitsPerSecond) {
  Send(fd, ":SYST:STAT?\r");
  Clock::time_point first;
  const std::string got = ReadPrompts(fd, 1, 10, &first);
  const double seconds = std::chrono::duration<double>(Clock::now() - first).count();
  EXPECT_GT(got.size(), 1300u);
  // The first byte's own time is not measured.
  return seconds / (static_cast<double>(got.size() - 1) * 10 / bitsPerSecond);
}

TEST(ReceiverSim, ServesComOnePacedAndEndsCleanly) {
  RunningSimulator sim;
  const std::string link = sim.Dir() + "/COM1";
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(sim.Announcement(), std::string("z3815a-sim: COM1 -> ") + target);

  int fd = OpenPort(link, B9600);
  ASSERT_GE(fd, 0);
  Send(fd, "*CLS\r:PTIM:TINT?\r");
  const std::string got = ReadPrompts(fd, 2, 5);
  EXPECT_TRUE(std::regex_match(
      got, std::regex(R"(\*CLS\r\nscpi > :PTIM:TINT\?\r\n[+-]\d\.\d{3}E[+-]\d\d\r\nscpi > )")))
      << got;

  EXPECT_GE(PageTimeRatio(fd, 9600), 0.8);

  // A monitor that closes the port and opens it again is still served, at its new speed.
  close(fd);
  fd = OpenPort(link, B4800);
  ASSERT_GE(fd, 0);
  EXPECT_GE(PageTimeRatio(fd, 4800), 0.8);
  close(fd);

  const int status = sim.Terminate();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link stays after the end";

  // The record holds the query and its answer as they went over the line.
  std::ifstream record(sim.Dir() + "/sim.jsonl");
  std::string all((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("\"dir\": \"rx\", \"hex\": \"2a434c530d"), std::string::npos);
  EXPECT_NE(all.find("\"kind\": \"answer\", \"command\": \":PTIM:TINT?\""), std::string::npos);
}

std::string LinkTarget(const std::string& link) {
  char target[256] = {};
  return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

TEST(ReceiverSim, VanishesAndComesBackOnAnotherTerminalUnderTheSameName) {
  RunningSimulator sim({"--vanish", "1:1.5"});
  const std::string link = sim.Dir() + "/COM1";
  const std::string first = LinkTarget(link);
  int fd = OpenPort(link, B19200);
  ASSERT_GE(fd, 0);
  Send(fd, "*CLS\r");
  EXPECT_EQ(ReadPrompts(fd, 1, 5), "*CLS\r\nscpi > ");

  // Gone: the port hangs up and the link is removed.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0);
  EXPECT_EQ(LinkTarget(link), "");
  close(fd);

  // Back on a new terminal under the same name, going on where it was: no fresh prompt.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (LinkTarget(link).empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string second = LinkTarget(link);
  ASSERT_NE(second, "");
  EXPECT_NE(second, first);
  fd = OpenPort(link, B19200);
  ASSERT_GE(fd, 0);
  Send(fd, ":PTIM:TINT?\r");
  const std::string got = ReadPrompts(fd, 1, 5);
  EXPECT_TRUE(
      std::regex_match(got, std::regex(R"(:PTIM:TINT\?\r\n[+-]\d\.\d{3}E[+-]\d\d\r\nscpi > )")))
      << got;
  close(fd);
  EXPECT_EQ(WEXITSTATUS(sim.Terminate()), 0);

  std::ifstream record(sim.Dir() + "/sim.jsonl");
  std::string all((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("\"kind\": \"vanish\", \"command\": \"" + first), std::string::npos) << all;
  EXPECT_NE(all.find("\"kind\": \"return\", \"command\": \"" + second), std::string::npos);
}

}  // namespace

namespace {

// A restart, by SIGUSR1 or by --reset-every: the power-up banner and a prompt come unasked, the
// time code is back in its default form, and the simulator goes on serving.
TEST(ReceiverSim, RestartsOnSigusr1AndEverySoManySeconds) {
  for (const bool bySignal : {true, false}) {
    RunningSimulator sim(bySignal ? std::vector<std::string>{}
                                  : std::vector<std::string>{"--reset-every", "4"});
    const int fd = OpenPort(sim.Dir() + "/COM1", B19200);
    ASSERT_GE(fd, 0);
    Send(fd, ":PTIM:TCOD:FORM F2\r:PTIM:TCOD?\r");
    EXPECT_TRUE(std::regex_search(ReadPrompts(fd, 2, 5),
                                  std::regex(R"(\r\nT2[0-9+-]{19}[0-9A-F]{2}\r\n)")));
    if (bySignal) sim.Signal(SIGUSR1);
    const std::string banner = ReadPrompts(fd, 1, 5);
    EXPECT_TRUE(banner.starts_with("\r\n") && banner.ends_with("\r\nscpi > ")) << banner;
    EXPECT_GT(Count(banner, "\r\n"), 2u) << banner;
    Send(fd, ":PTIM:TCOD?\r");
    EXPECT_TRUE(std::regex_search(ReadPrompts(fd, 1, 5), std::regex(R"(\r\nT1 \d{4} )")));
    close(fd);
    EXPECT_EQ(WEXITSTATUS(sim.Terminate()), 0) << (bySignal ? "SIGUSR1" : "--reset-every");
    std::ifstream record(sim.Dir() + "/sim.jsonl");
    std::string all((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("\"kind\": \"reset\""), std::string::npos);
    EXPECT_NE(all.find("\"kind\": \"banner\""), std::string::npos);
  }
}

}  // namespace
