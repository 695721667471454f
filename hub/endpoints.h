// Where clients reach the hub: a pseudo-terminal linked under a name the user gave, or a stream
// socket (unix or TCP) that accepts any number of connections.
#pragma once

#include <string>

#include "hub/options.h"

namespace monitor::hub {

// A pseudo-terminal for one client at a time. The hub keeps only the master side open, so that it
// sees when the client closes its terminal (POLLHUP); a fresh pseudo-terminal then takes the name,
// so that the next client finds none of the last one's settings, exclusivity or unread bytes.
class PtyEndpoint {
 public:
  // Throws FatalError when the pseudo-terminal or the link cannot be made; never replaces a file
  // that is not a symbolic link.
  explicit PtyEndpoint(std::string linkPath);
  ~PtyEndpoint();
  PtyEndpoint(const PtyEndpoint&) = delete;
  PtyEndpoint& operator=(const PtyEndpoint&) = delete;

  int Fd() const { return master_; }
  const std::string& LinkPath() const { return linkPath_; }
  const std::string& TerminalPath() const { return terminalPath_; }
  // Whether a client holds the terminal open now (never waits).
  bool ClientPresent() const;
  // A new pseudo-terminal under the same name; the old one is closed after the link moved.
  void Renew();

 private:
  void Create(int& master, std::string& terminalPath) const;
  void Publish(const std::string& terminalPath) const;

  std::string linkPath_;
  int master_ = -1;
  std::string terminalPath_;
};

// A listening stream socket; a unix socket's file is removed again at the end.
class SocketListener {
 public:
  explicit SocketListener(const ListenAddress& address);  // throws FatalError
  ~SocketListener();
  SocketListener(const SocketListener&) = delete;
  SocketListener& operator=(const SocketListener&) = delete;

  int Fd() const { return fd_; }
  // "unix:PATH" or "tcp:ADDRESS:PORT" with the port actually bound (for tcp:0).
  const std::string& BoundName() const { return boundName_; }
  // A new connection (non-blocking) and a name for it, or -1 when none is waiting.
  int Accept(std::string& peerName) const;

 private:
  int fd_ = -1;
  std::string unixPath_;
  std::string boundName_;
};

}  // namespace monitor::hub
