// The client ends against the real thing: pseudo-terminals, unix and TCP sockets.
#include "hub/endpoints.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "common/fatal_error.h"
#include "tests/link/scratch_directory.h"

namespace monitor::hub {
namespace {

// Opens pseudo-terminal and socket endpoints for real, then checks both what lies on disk and what
// a connecting client sees. Constructing an endpoint makes its link or socket file and destroying
// it removes that file, so several tests put the object in an inner block and look at the name
// once the block has ended. A name held by something the endpoint may not replace makes the
// constructor throw FatalError. Socket addresses first go through ParseListenAddress, whose empty
// result means success.
TEST(PtyEndpoint, ALinkedTerminalForOneClientAtATimeFreshAfterEachClient) {
  testing::ScratchDirectory scratch;
  std::filesystem::create_directory("q");
  std::filesystem::create_symlink("/nonexistent-stale", "q/COM1");  // a stale link is replaced
  PtyEndpoint pty("q/COM1");
  EXPECT_EQ(std::filesystem::read_symlink("q/COM1").string(), pty.TerminalPath());
  struct stat terminal {};
  ASSERT_EQ(::stat(pty.TerminalPath().c_str(), &terminal), 0);
  // The mask strips the file type bits, leaving the permissions: read and write for owner and
  // group, nothing for others.
  EXPECT_EQ(terminal.st_mode & 0777, 0660u);
  EXPECT_EQ(terminal.st_gid, ::getegid());

  EXPECT_FALSE(pty.ClientPresent());
  // Opened through the link, as a client would. O_NOCTTY keeps the terminal from becoming the
  // controlling terminal of the test process.
  const int client = ::open("q/COM1", O_RDWR | O_NOCTTY);
  ASSERT_GE(client, 0);
  EXPECT_TRUE(pty.ClientPresent());
  ::close(client);
  EXPECT_FALSE(pty.ClientPresent());

  const std::string before = pty.TerminalPath();
  pty.Renew();
  // A renewed endpoint has a different terminal, so the link must be pointed at the new path; a
  // client opening the old name then reaches the new terminal.
  EXPECT_NE(pty.TerminalPath(), before);
  EXPECT_EQ(std::filesystem::read_symlink("q/COM1").string(), pty.TerminalPath());
  EXPECT_FALSE(pty.ClientPresent());
}

TEST(PtyEndpoint, NeverReplacesAFileThatIsNoLinkAndRemovesOnlyItsOwnLink) {
  testing::ScratchDirectory scratch;
  std::ofstream("COM1") << "not a link";
  try {
    PtyEndpoint refused("COM1");
    ADD_FAILURE() << "a regular file was replaced";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.Detail(), "COM1: exists and is not a symbolic link; not replaced");
  }
  {
    PtyEndpoint pty("COM2");
    // The link is swapped while the endpoint still lives, so its destructor meets a link to
    // another target and must leave it alone.
    std::filesystem::remove("COM2");
    std::filesystem::create_symlink("/somebody-else", "COM2");
  }
  EXPECT_EQ(std::filesystem::read_symlink("COM2").string(), "/somebody-else");
}

TEST(SocketListener, TcpBindsLoopbackAndNamesThePortItGot) {
  ListenAddress address;
  // Port 0 lets the kernel pick a free port, so the test can't collide with a port in use; the
  // number is read back from BoundName.
  ASSERT_EQ(ParseListenAddress("tcp:0", address), "");
  SocketListener listener(address);
  const std::regex bound(R"(tcp:127\.0\.0\.1:([0-9]+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(listener.BoundName(), m, bound)) << listener.BoundName();
  const int port = std::stoi(m[1]);
  EXPECT_GT(port, 0);

  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::string peer;
  int accepted = -1;
  // A negative result means no connection was taken yet, so Accept is tried up to 100 times, 10 ms
  // apart: about a second before the test gives up.
  for (int i = 0; i < 100 && accepted < 0; ++i) {
    accepted = listener.Accept(peer);
    if (accepted < 0) ::usleep(10'000);
  }
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(peer.starts_with(listener.BoundName() + " from 127.0.0.1:")) << peer;
  ::close(accepted);
  ::close(client);
}

TEST(SocketListener, UnixReplacesAStaleSocketButNoOtherFileAndRemovesItsOwn) {
  testing::ScratchDirectory scratch;
  const std::string path = (scratch.path() / "hub.sock").string();
  ListenAddress address;
  ASSERT_EQ(ParseListenAddress("unix:" + path, address), "");
  { SocketListener first(address); }
  EXPECT_FALSE(std::filesystem::exists(path));
  // A socket file left behind by a hub that was killed.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
  // Binding creates the socket file, and closing the descriptor does not remove it. What remains
  // is a name that nobody listens on.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ::close(stale);
  { SocketListener again(address); }

  // The name is free again because the second listener removed its socket file at the end of its
  // block, so this creates a regular file.
  std::ofstream(path) << "a file";
  EXPECT_THROW(SocketListener refused(address), FatalError);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

}  // namespace
}  // namespace monitor::hub
