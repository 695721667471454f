/*
 * Provides the hub's two kinds of endpoint: a pseudo-terminal reached through a symbolic link, and
 * a listening socket, either Unix or TCP. Constructors either finish the whole set-up or throw a
 * FatalError, and destructors close the descriptor and remove the file name the endpoint put in
 * place. For a pseudo-terminal, creation comes before publication, so the link is never pointed at
 * a terminal that is not ready; renewal repeats the same two steps before giving up the old one.
 * The descriptors opened here are non-blocking and close-on-exec, so callers can poll them and
 * child programs do not inherit them.
 */
#include "hub/endpoints.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/descriptor.h"
#include "common/fatal_error.h"

namespace monitor::hub {
namespace {

// A pseudo-terminal is open to the client's group, as a serial port is to group dialout.
constexpr mode_t kTerminalMode = 0660;
// Connections a listening socket lets wait before the hub accepts them.
constexpr int kListenBacklog = 16;

// The error number is a parameter because a caller may report one saved earlier, as the TCP loop
// does, after other calls could have changed errno.
FatalError Failure(const std::string& what, int error) {
  return FatalError(message::kDeviceUnavailable, what + ": " + std::strerror(error));
}

FatalError LinkFailure(const std::string& linkPath, int error) {
  return FatalError(message::kPathFileAccessError, linkPath + ": " + std::strerror(error));
}

}  // namespace

PtyEndpoint::PtyEndpoint(std::string linkPath) : linkPath_(std::move(linkPath)) {
  struct stat st {};
  // lstat looks at the link itself, so a link whose terminal has gone still counts as a link and
  // may be replaced. A name that does not exist passes too.
  if (::lstat(linkPath_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    throw FatalError(message::kPathFileAccessError,
                     linkPath_ + ": exists and is not a symbolic link; not replaced");
  }
  Create(master_, terminalPath_);
  try {
    Publish(terminalPath_);
  } catch (...) {
    ::close(master_);
    // A constructor that throws gets no destructor call, so the master has to be closed by hand
    // before the error goes on.
    throw;
  }
}

PtyEndpoint::~PtyEndpoint() {
  // Only our own link: another program may have taken the name since.
  std::array<char, 4096> target{};
  // readlink adds no terminating zero, so the comparison builds its string from the returned
  // length.
  const ssize_t n = ::readlink(linkPath_.c_str(), target.data(), target.size() - 1);
  if (n > 0 && std::string(target.data(), static_cast<std::size_t>(n)) == terminalPath_) {
    ::unlink(linkPath_.c_str());
  }
  if (master_ >= 0) ::close(master_);
}

// Sets master only when every step has succeeded, but fills terminalPath earlier, so after a throw
// that name may belong to a terminal already closed. Renew passes local variables, which keeps its
// members intact on failure.
void PtyEndpoint::Create(int& master, std::string& terminalPath) const {
  Descriptor fd(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  // Without O_NOCTTY the new terminal could become the hub's controlling terminal.
  if (fd.get() < 0) throw Failure("a pseudo-terminal for " + linkPath_, errno);
  std::array<char, 128> name{};
  // The terminal side cannot be opened until the master has been unlocked, so these calls must
  // come before the open below.
  if (::grantpt(fd.get()) != 0 || ::unlockpt(fd.get()) != 0 ||
      ::ptsname_r(fd.get(), name.data(), name.size()) != 0) {
    throw Failure("a pseudo-terminal for " + linkPath_, errno);
  }
  terminalPath = name.data();
  // Raw from the start: a client that sets no modes must not have the hub's output echoed back
  // as its commands. Opening and closing the terminal here also makes the master report POLLHUP
  // until a client opens it.
  Descriptor terminal(::open(terminalPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (terminal.get() < 0) throw Failure(terminalPath, errno);
  termios t{};
  if (::tcgetattr(terminal.get(), &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(terminal.get(), TCSANOW, &t);
  }
  // The hub's own group may open it (under the service: dialout), nobody else.
  if (::fchown(terminal.get(), static_cast<uid_t>(-1), ::getegid()) != 0 ||
      ::fchmod(terminal.get(), kTerminalMode) != 0) {
    throw Failure(terminalPath, errno);
  }
  master = fd.release();
}

void PtyEndpoint::Publish(const std::string& terminalPath) const {
  // A new link under a private name, renamed over the old one in one step.
  const std::size_t slash = linkPath_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : linkPath_.substr(0, slash);
  const std::string base = slash == std::string::npos ? linkPath_ : linkPath_.substr(slash + 1);
  // The temporary name sits in the link's own folder because rename cannot cross file systems. For
  // process 1234, "/run/a" gives "/run/.a.z3815a-hub.1234"; for "/a" the folder is empty and the
  // added slash restores the root. A leftover of that name is removed first, since symlink refuses
  // an existing one.
  const std::string temporary = folder + "/." + base + ".z3815a-hub." + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  if (::symlink(terminalPath.c_str(), temporary.c_str()) != 0) {
    throw LinkFailure(linkPath_, errno);
  }
  if (::rename(temporary.c_str(), linkPath_.c_str()) != 0) {
    // Saved first, because the unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    throw LinkFailure(linkPath_, error);
  }
}

bool PtyEndpoint::ClientPresent() const {
  pollfd p{master_, POLLIN, 0};
  // The zero timeout makes this a check that returns at once; a failed poll counts as no client.
  if (::poll(&p, 1, 0) < 0) return false;
  // POLLHUP is reported without being asked for. Create leaves it set by opening and closing the
  // terminal, so its absence means a client has the terminal open, even one that has sent nothing.
  return (p.revents & POLLHUP) == 0;
}

// Replaces the terminal behind the same link. The old master stays open until the new one is
// published, so a throw leaves the endpoint as it was.
void PtyEndpoint::Renew() {
  int master = -1;
  std::string terminalPath;
  Create(master, terminalPath);
  try {
    Publish(terminalPath);
  } catch (...) {
    ::close(master);
    throw;
  }
  ::close(master_);
  master_ = master;
  // The destructor compares the link with this path, so it must follow each renewal or the link
  // would be left behind.
  terminalPath_ = terminalPath;
}

SocketListener::SocketListener(const ListenAddress& address) {
  if (address.kind == ListenAddress::Kind::kUnix) {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // The comparison is >= because the terminating zero needs a place too: with Linux's 108-byte
    // sun_path, the longest accepted path has 107 characters.
    if (address.path.size() >= sizeof where.sun_path) {
      throw FatalError(message::kBadFileName, address.path + ": path too long for a socket");
    }
    std::memcpy(where.sun_path, address.path.c_str(), address.path.size() + 1);
    // A socket file left by an earlier run is replaced; any other file is not.
    struct stat st {};
    // bind fails on a name that already exists, so a stale socket file has to go first.
    if (::lstat(address.path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        throw FatalError(message::kPathFileAccessError,
                         address.path + ": exists and is not a socket; not replaced");
      }
      ::unlink(address.path.c_str());
    }
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw Failure(address.text, errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(fd.get(), kListenBacklog) != 0) {
      throw Failure(address.text, errno);
    }
    // Set only once bind and listen have succeeded; a non-empty path is what tells the destructor
    // to remove a socket file.
    unixPath_ = address.path;
    boundName_ = address.text;
    fd_ = fd.release();
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV makes the lookup accept only a port number, not a service name.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
  if (lookup != 0) {
    throw FatalError(message::kDeviceUnavailable, address.text + ": " + ::gai_strerror(lookup));
  }
  int error = 0;
  // Stops at the first address that can be bound, so a host with several addresses is listened on
  // at one of them. The last error is reported only when all have failed.
  for (addrinfo* at = found; at && fd_ < 0; at = at->ai_next) {
    Descriptor fd(::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
      error = errno;
      continue;
    }
    // Lets the hub take its port again while connections from an earlier run are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), at->ai_addr, at->ai_addrlen) != 0 ||
        ::listen(fd.get(), kListenBacklog) != 0) {
      error = errno;
      continue;
    }
    fd_ = fd.release();
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) throw Failure(address.text, error);
  // The port is read back from the socket because asking for port 0 lets the system choose one,
  // and boundName_ must show the real number.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  const int port = bound.ss_family == AF_INET6
                       ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                       : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  // A colon in the host marks an IPv6 literal, whose brackets keep its own colons apart from the
  // one before the port.
  const bool v6 = address.host.find(':') != std::string::npos;
  boundName_ = "tcp:" + (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(port);
}

SocketListener::~SocketListener() {
  if (fd_ >= 0) ::close(fd_);
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
}

// Returns a descriptor the caller must close, or -1 both when nobody is waiting and when accept
// fails; peerName is then left untouched.
int SocketListener::Accept(std::string& peerName) const {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const int fd =
      ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  // A Unix client has no address to add, so its name stays that of the listener.
  peerName = boundName_;
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    ::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size());
    peerName += " from " + std::string(text.data()) + ":" + std::to_string(ntohs(in->sin_port));
  } else if (peer.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&peer);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text.data(), text.size());
    peerName += " from [" + std::string(text.data()) + "]:" + std::to_string(ntohs(in->sin6_port));
  }
  return fd;
}

}  // namespace monitor::hub
