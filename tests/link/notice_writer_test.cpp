// NoticeWriter on the kinds of standard error a monitor meets (a pipe, a terminal, a socket, a
// file): a line is written at once or dropped and counted, never waited for, and the count comes
// before the next line that can be written.
#include "link/notice_writer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "tests/link/scratch_directory.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

void SetNonBlocking(int fd) {
  ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
}

// A standard error that nobody reads: written to through a blocking descriptor, read (when the
// test lets it) through its other end.
struct Stalled {
  const char* legend;
  int writeFd = -1;
  int readFd = -1;
  int extraFd = -1;

  ~Stalled() {
    for (int fd : {writeFd, readFd, extraFd})
      if (fd >= 0) ::close(fd);
  }
  // Fills it through a non-blocking description of our own until it takes no more, also after a
  // pause (a terminal moves what it holds on to its other side a little later).
  void Fill() const {
    const std::string path = "/proc/self/fd/" + std::to_string(writeFd);
    const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int fd = own >= 0 ? own : writeFd;  // a socket cannot be opened again
    const char byte = 'f';
    for (int quietRounds = 0; quietRounds < 3;) {
      bool took = false;
      while ((own >= 0 ? ::write(fd, &byte, 1) : ::send(fd, &byte, 1, MSG_DONTWAIT)) == 1)
        took = true;
      quietRounds = took ? 0 : quietRounds + 1;
      std::this_thread::sleep_for(20ms);
    }
    if (own >= 0) ::close(own);
  }
  std::string Drain() const {
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = ::read(readFd, chunk, sizeof chunk)) > 0;)
      got.append(chunk, static_cast<std::size_t>(n));
    return got;
  }
};

void MakePipe(Stalled& s) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  s.readFd = ends[0];
  s.writeFd = ends[1];
  SetNonBlocking(s.readFd);
}

void MakeTerminal(Stalled& s) {
  s.readFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(s.readFd, 0);
  ASSERT_EQ(::grantpt(s.readFd), 0);
  ASSERT_EQ(::unlockpt(s.readFd), 0);
  s.writeFd = ::open(::ptsname(s.readFd), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(s.writeFd, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(s.writeFd, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(s.writeFd, TCSANOW, &raw), 0);
  SetNonBlocking(s.readFd);
}

void MakeSocket(Stalled& s) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  s.writeFd = ends[0];
  s.readFd = ends[1];
  SetNonBlocking(s.readFd);
}

TEST(NoticeWriter, DropsAndCountsWhatCannotBeWrittenAtOnce) {
  const std::pair<const char*, std::function<void(Stalled&)>> kinds[] = {
      {"a pipe", MakePipe}, {"a terminal", MakeTerminal}, {"a socket", MakeSocket}};
  for (const auto& [legend, make] : kinds) {
    SCOPED_TRACE(legend);
    Stalled s{legend};
    make(s);
    NoticeWriter notices(s.writeFd, "quillet");
    ASSERT_TRUE(notices.Write("first\n"));
    EXPECT_EQ(s.Drain(), "first\n");

    s.Fill();
    auto attempt = std::async(std::launch::async, [&] {
      return notices.Write("lost: hung up\n") || notices.Write("back\n");
    });
    if (attempt.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "a write waited for a reader";
      while (attempt.wait_for(10ms) != std::future_status::ready)
        s.Drain();
      continue;
    }
    EXPECT_FALSE(attempt.get());
    EXPECT_EQ(notices.Dropped(), 2u);

    // Read again: the count comes first, then the line; a terminal may need a moment for room.
    std::string after;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool written = false;
    while (!written && std::chrono::steady_clock::now() < deadline) {
      s.Drain();
      written = notices.Write("lost: end of file\n");
      if (!written) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(written);
    after = s.Drain();
    const std::string tail = " dropped: standard error was not being read\nlost: end of file\n";
    EXPECT_TRUE(after.starts_with("quillet: ") && after.ends_with(tail)) << after;
    EXPECT_EQ(notices.Dropped(), 0u);
    EXPECT_TRUE(notices.Write("back\n"));
    EXPECT_EQ(s.Drain(), "back\n") << "the count is said once";

    // At the end the count is said on its own, once there is room; a failed try adds nothing.
    s.Fill();
    EXPECT_FALSE(notices.Write("lost: hung up\n"));
    notices.WriteDroppedCount();
    EXPECT_EQ(notices.Dropped(), 1u);
    std::string end;
    for (int tries = 0; tries < 500 && notices.Dropped() > 0; ++tries) {
      end += s.Drain();
      notices.WriteDroppedCount();
      if (notices.Dropped() > 0) std::this_thread::sleep_for(10ms);
    }
    end += s.Drain();
    EXPECT_TRUE(end.ends_with("quillet: 1 line dropped: standard error was not being read\n"))
        << end.substr(end.size() > 100 ? end.size() - 100 : 0);
  }
}

// Standard error sent to a file with > (no appending): the notice goes after what is there,
// through the shell's own offset.
TEST(NoticeWriter, WritesAFileAtItsOffset) {
  testing::ScratchDirectory scratch;
  const int fd = ::open("errors", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "before\n", 7), 7);
  NoticeWriter notices(fd, "tessel");
  EXPECT_TRUE(notices.Write("lost: hung up\n"));
  ASSERT_EQ(::write(fd, "after\n", 6), 6);
  ::close(fd);
  std::string bytes;
  const int in = ::open("errors", O_RDONLY | O_CLOEXEC);
  char chunk[256];
  for (ssize_t n; (n = ::read(in, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<std::size_t>(n));
  ::close(in);
  EXPECT_EQ(bytes, "before\nlost: hung up\nafter\n");
}

}  // namespace
}  // namespace monitor
