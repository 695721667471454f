// z3815a-hub's command line.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace monitor::hub {

// A stream socket to listen on: "unix:PATH", "tcp:PORT" (loopback), "tcp:ADDRESS:PORT" (an IPv6
// address in brackets).
struct ListenAddress {
  enum class Kind { kUnix, kTcp };
  Kind kind = Kind::kUnix;
  std::string path;  // kUnix
  std::string host;  // kTcp
  std::string port;  // kTcp, digits
  std::string text;  // as given
};

struct HubOptions {
  enum class Action { kRun, kHelp, kVersion, kBadUsage };
  Action action = Action::kRun;
  std::string problem;  // kBadUsage

  std::string portPath;  // empty: the COM name resolution
  int comNumber = 1;
  std::string speed = "9600";
  std::vector<std::string> ptyLinks;
  std::vector<ListenAddress> listens;
  std::chrono::milliseconds replyTimeout{2000};
  std::size_t holdBytes = 64 * 1024;  // output held for a client that does not read
  std::string tracePath;              // every client's bytes both ways, as JSON lines; empty: none
};

HubOptions ParseHubOptions(int argc, char* const argv[]);

// Empty on success, else what is wrong with text.
std::string ParseListenAddress(std::string_view text, ListenAddress& address);

extern const char* const kUsage;

}  // namespace monitor::hub
