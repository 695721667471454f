// The metrics: the text a scrape gets (readings never received left out), the time code as Unix
// time, --metrics' address forms, the board read whole while the loop publishes, and the server
// answering over a real socket on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/fatal_error.h"
#include "quillet/metrics.h"
#include "quillet/metrics_server.h"

namespace monitor {
namespace {

// Checks the metrics from values to network: the text made from a MetricsValues, the parsing of
// time codes and listen addresses, the board that hands values between threads, and the server
// that answers scrapes from that board. The text tests search for fragments, so the order of the
// metrics is left free. The server tests bind real loopback sockets on ports the system picks, and
// send hand-written requests whose answers are read until the connection ends.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(MetricsText, LeavesOutReadingsNeverReceivedAndGivesTheRest) {
  MetricsValues v;
  std::string text = MetricsText(v);
  // Sought without a leading newline, so these names may not turn up in a "# TYPE" line either.
  // The space after quillet_holdover keeps it from matching the longer
  // quillet_holdover_duration_seconds.
  for (const char* absent :
       {"quillet_efc", "quillet_pps_seconds", "quillet_holdover ", "quillet_reading_time_seconds"})
    EXPECT_FALSE(Has(text, absent)) << absent;
  // The newlines on both sides pin a whole line: a value of 10 or a longer metric name would not
  // match.
  EXPECT_TRUE(Has(text, "\nquillet_port_present 1\n"));
  EXPECT_TRUE(Has(text, "\nquillet_events_total{event=\"port-lost\"} 0\n"));

  // Each reading holds a received mark, a value and the Unix time it came in. Index 2 is left
  // unset on purpose, so that satellites_tracked must stay out of the text while its neighbours
  // appear.
  v.readings[0] = {true, 6104, 1797874803.25};
  v.readings[1] = {true, -1.234e-08, 1797874804.5};
  v.readings[3] = {true, 7, 1797874806};
  v.portPresent = false;
  v.answering = false;
  v.recordsLogged = 3;
  v.bytesReceived = 1234;
  v.lineErrors = 2;
  v.commandsSent = 40;
  v.events[static_cast<std::size_t>(EventKind::kPortLost)] = 1;
  text = MetricsText(v);
  for (const char* present :
       {"# TYPE quillet_efc gauge\nquillet_efc 6104\n", "\nquillet_pps_seconds -1.234e-08\n",
        "\nquillet_holdover_duration_seconds 7\n", "\nquillet_holdover 1\n",
        "\nquillet_reading_time_seconds{reading=\"efc\"} 1797874803.25\n",
        "\nquillet_reading_time_seconds{reading=\"pps\"} 1797874804.5\n",
        "\nquillet_port_present 0\n", "\nquillet_receiver_answering 0\n",
        "# TYPE quillet_records_logged_total counter\nquillet_records_logged_total 3\n",
        "\nquillet_received_bytes_total 1234\n", "\nquillet_line_errors_total 2\n",
        "\nquillet_commands_sent_total 40\n", "\nquillet_events_total{event=\"port-lost\"} 1\n"})
    EXPECT_TRUE(Has(text, present)) << present;
  // Neither the value nor the time line of an unreceived reading may appear, even when other
  // readings have theirs.
  EXPECT_FALSE(Has(text, "quillet_satellites_tracked"));
  EXPECT_FALSE(Has(text, "reading=\"satellites_tracked\""));
}

TEST(MetricsText, TimeCodeAsUnixSeconds) {
  struct Case {
    const char* code;
    bool ok;
    double seconds;
  };
  // Codes are year, month, day, hour and minute in UTC, 12 digits in all. The refused ones cover
  // 29 February outside a leap year, minute 60, hour 24, a code two digits short and a sign among
  // the digits.
  const Case cases[] = {
      {"202612211740", true, 1797874800},
      {"197001010000", true, 0},
      {"202402290000", true, 1709164800},
      {"202302290000", false, 0},
      {"202612211760", false, 0},
      {"202612212400", false, 0},
      {"2026122117", false, 0},
      {"2026-2211740", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that the 1970 case, whose right answer is 0, passes only if the function
    // really stores its result.
    double seconds = -1;
    EXPECT_EQ(TimeCodeUnixSeconds(c.code, seconds), c.ok) << c.code;
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.code;
    }
  }
}

TEST(MetricsAddressTest, PortAloneIsLoopbackOtherFormsAsWritten) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // An IPv6 host needs brackets, since in "::1:9815" the port cannot be told from the address.
  // Port 0 is accepted, and 65536 is one above the highest port.
  const Case cases[] = {
      {"9815", true, "127.0.0.1", 9815},
      {"192.0.2.10:9815", true, "192.0.2.10", 9815},
      {"localhost:0", true, "localhost", 0},
      {"[::1]:9815", true, "::1", 9815},
      {"::1:9815", false, "", 0},
      {"[::1]9815", false, "", 0},
      {":9815", false, "", 0},
      {"9815x", false, "", 0},
      {"65536", false, "", 0},
      {"-1", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    MetricsAddress address;
    std::string problem;
    EXPECT_EQ(ParseMetricsAddress(c.text, address, problem), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address.host, c.host) << c.text;
      EXPECT_EQ(address.port, c.port) << c.text;
    } else {
      // The problem text must quote the refused argument, so the user sees which one was wrong.
      EXPECT_TRUE(Has(problem, c.text)) << problem;
    }
  }
}

// A reader never sees a publication half made: every counter of one snapshot is equal.
TEST(MetricsBoardTest, AReaderSeesWholePublicationsOnly) {
  MetricsBoard board;
  std::atomic<bool> done{false};
  std::atomic<long> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const MetricsValues v = board.Read();
      // The writer gives these four fields the same number before each Publish, so any difference
      // within one snapshot means it mixes two publications.
      if (v.bytesReceived != v.commandsSent ||
          v.readings[5].value != static_cast<double>(v.lineErrors))
        ++torn;
      ++reads;
    }
  });
  MetricsValues v;
  // Back to back, with a pause now and then so that the reader also gets whole reads in.
  for (int i = 0; i < 20000 || reads.load() < 100; ++i) {
    v.bytesReceived = v.commandsSent = v.lineErrors = i;
    v.readings[5].value = static_cast<double>(i);
    board.Publish(v);
    if (i % 16 == 0) std::this_thread::yield();
  }
  // The flag must be set before the join, or the reader would loop forever. After the join the
  // counts are final.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(board.Read(), v);
}

// A whole HTTP exchange on a fresh connection: the request as written, the answer to its end.
std::string Exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A function that returns a value cannot use the ASSERT macros, so a failed connection is only
  // recorded here and the exchange carries on.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  ssize_t got;
  // Reads until the server closes its end or an error occurs; a server that kept the connection
  // open would block the test here.
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

TEST(MetricsServerTest, ServesTheBoardOnSlashMetricsOnly) {
  MetricsBoard board;
  MetricsValues v;
  v.readings[0] = {true, -1234, 1};
  board.Publish(v);
  // Port 0 lets the system choose a free port, so tests running side by side do not collide;
  // Port() then gives the number actually bound.
  MetricsServer server({"127.0.0.1", 0}, board);
  ASSERT_GT(server.Port(), 0);
  EXPECT_EQ(server.Url(), "http://127.0.0.1:" + std::to_string(server.Port()) + "/metrics");

  const std::string ok = Exchange(server.Port(), "GET /metrics HTTP/1.0\r\n\r\n");
  // Takes 8 characters from the first space of the status line, which skips the HTTP version in
  // front of it.
  EXPECT_EQ(ok.substr(ok.find(' '), 8), " 200 OK\r") << ok;
  EXPECT_TRUE(Has(ok, "Content-Type: text/plain; version=0.0.4")) << ok;
  // The body must start right after the blank line that ends the headers, with the same text
  // MetricsText gives for the published values.
  EXPECT_TRUE(Has(ok, "\r\n\r\n" + MetricsText(v).substr(0, 20))) << ok;
  EXPECT_TRUE(Has(ok, "\nquillet_efc -1234\n")) << ok;

  // Published later: the next scrape has it.
  v.readings[0].value = 5;
  board.Publish(v);
  EXPECT_TRUE(Has(Exchange(server.Port(), "GET /metrics HTTP/1.0\r\n\r\n"), "\nquillet_efc 5\n"));

  // The wrong path and the wrong method are told apart: 404 for another path, 405 for a POST to
  // the right one.
  EXPECT_TRUE(Has(Exchange(server.Port(), "GET / HTTP/1.0\r\n\r\n"), " 404 "));
  const std::string post = Exchange(server.Port(), "POST /metrics HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(Has(post, " 405 ")) << post;
}

TEST(MetricsServerTest, AnAddressInUseOrUnknownIsNamedWithTheReason) {
  MetricsBoard board;
  MetricsServer first({"127.0.0.1", 0}, board);
  try {
    // The first server still holds its port here, so the constructor itself must throw; the detail
    // names the option, the address as given and the system's reason.
    MetricsServer second({"127.0.0.1", first.Port()}, board);
    ADD_FAILURE() << "a second server on the same port";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.Detail(),
              "--metrics 127.0.0.1:" + std::to_string(first.Port()) + ": Address already in use");
  }
  try {
    // The .invalid domain is reserved and never resolves. Only the start of the detail is
    // compared, because the resolver's wording differs between systems.
    MetricsServer unknown({"no-such-host.invalid", 0}, board);
    ADD_FAILURE() << "a server on an unknown host";
  } catch (const FatalError& e) {
    EXPECT_TRUE(Has(e.Detail(), "--metrics no-such-host.invalid:0: ")) << e.Detail();
  }
}

}  // namespace
}  // namespace monitor
