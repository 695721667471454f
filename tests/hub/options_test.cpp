// The hub's command line: what each form gives, and what is refused.
#include "hub/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace monitor::hub {
namespace {

// Feeds word lists to the hub's command line parser and checks the resulting options, or the
// action that reports help, version or bad usage. Parse builds the argument array a program's main
// would get, so each case lists only the words after the program name. Listen addresses are also
// tested on their own through ParseListenAddress, which returns a problem text, empty when the
// address is good.
HubOptions Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "z3815a-hub");
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so they are gathered only after the insert above,
  // which may move those strings. The closing null is not part of the count passed on.
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  return ParseHubOptions(static_cast<int>(words.size()), argv.data());
}

TEST(HubOptions, ReadsEveryOption) {
  const HubOptions o = Parse({"--port", "/dev/serial/by-id/x", "--speed", "19200", "--pty",
                              "a/COM1", "--pty", "b/COM1", "--listen", "unix:/run/z3815a/hub",
                              "--listen", "tcp:7000", "--reply-timeout", "0.5"});
  ASSERT_EQ(o.action, HubOptions::Action::kRun) << o.problem;
  EXPECT_EQ(o.portPath, "/dev/serial/by-id/x");
  EXPECT_EQ(o.speed, "19200");
  EXPECT_EQ(o.ptyLinks, (std::vector<std::string>{"a/COM1", "b/COM1"}));
  ASSERT_EQ(o.listens.size(), 2u);
  EXPECT_EQ(o.listens[0].path, "/run/z3815a/hub");
  EXPECT_EQ(o.listens[1].host, "127.0.0.1");
  // The option is given in seconds and may have a fraction: 0.5 becomes 500 ms.
  EXPECT_EQ(o.replyTimeout, std::chrono::milliseconds(500));
}

TEST(HubOptions, ListenAddresses) {
  struct Case {
    std::string text;
    std::string host;  // empty: refused
    std::string port;
  };
  // A missing or empty host means loopback, and the brackets around an IPv6 host are stripped.
  // 70000 is refused because ports end at 65535.
  const std::vector<Case> cases = {
      {"tcp:7000", "127.0.0.1", "7000"},
      {"tcp:192.0.2.10:7000", "192.0.2.10", "7000"},
      {"tcp:[::1]:7000", "::1", "7000"},
      {"tcp::7000", "127.0.0.1", "7000"},
      {"tcp:localhost:0", "localhost", "0"},
      {"tcp:70000", "", ""},
      {"tcp:", "", ""},
      {"tcp:host:x", "", ""},
      {"udp:7000", "", ""},
      {"unix:", "", ""},
  };
  for (const Case& c : cases) {
    ListenAddress address;
    const std::string problem = ParseListenAddress(c.text, address);
    // Both sides must agree: an empty problem exactly when the case names a host.
    EXPECT_EQ(problem.empty(), !c.host.empty()) << c.text << ": " << problem;
    if (c.host.empty()) continue;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
}

TEST(HubOptions, RefusesWhatCannotWork) {
  // Apart from the first, each case has a valid client end, so the refusal comes from the other
  // words. "nan" needs its own case because comparisons with it are false, which can slip past a
  // range check.
  const std::vector<std::vector<std::string>> cases = {
      {},  // no client
      {"--pty", "a/COM1", "--port", "x", "--com", "2"},
      {"--pty", "a/COM1", "--com", "3"},
      {"--pty", "a/COM1", "--speed", "fast"},
      {"--pty", "a/COM1", "--reply-timeout", "0"},
      {"--pty", "a/COM1", "--reply-timeout", "nan"},
      {"--pty", "a/COM1", "--reply-timeout", "1e9"},
      {"--pty", "a/COM1", "--bogus"},
      {"--pty", "a/COM1", "extra"},
  };
  for (const auto& words : cases) {
    EXPECT_EQ(Parse(words).action, HubOptions::Action::kBadUsage)
        << ::testing::PrintToString(words);
  }
  // Help and version are accepted without any client end, unlike the empty command line above.
  EXPECT_EQ(Parse({"-h"}).action, HubOptions::Action::kHelp);
  EXPECT_EQ(Parse({"-V"}).action, HubOptions::Action::kVersion);
}

}  // namespace
}  // namespace monitor::hub
