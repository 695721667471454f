/*
 * Turns the command line into one HubOptions whose action tells main whether to run, print
 * something or refuse. ParseHubOptions checks each value as getopt_long hands it over and returns
 * at the first bad one; rules that span options wait until the loop has seen the whole line.
 * ParseListenAddress reports trouble as text, empty meaning success, and the caller puts the
 * option's name in front. A repeated single-valued option keeps its last value, while --pty and
 * --listen add up.
 */
#include "hub/options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace monitor::hub {
namespace {

// Long-only options count from 1, clear of the '?' that getopt_long returns for an error; the two
// letters let -h and --help reach the same case.
enum Option {
  kPort = 1,
  kCom,
  kSpeed,
  kPty,
  kListen,
  kReplyTimeout,
  kTrace,
  kHoldBytes,
  kHelp = 'h',
  kVersion = 'V',
};

constexpr option kOptions[] = {
    {"port", required_argument, nullptr, kPort},
    {"com", required_argument, nullptr, kCom},
    {"speed", required_argument, nullptr, kSpeed},
    {"pty", required_argument, nullptr, kPty},
    {"listen", required_argument, nullptr, kListen},
    {"reply-timeout", required_argument, nullptr, kReplyTimeout},
    {"trace", required_argument, nullptr, kTrace},
    {"hold-bytes", required_argument, nullptr, kHoldBytes},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The longest reply timeout taken: an hour is already far beyond any receiver's answer.
constexpr double kMostReplyTimeoutSeconds = 3600;

// Less than a status page held would drop a reply of a client that is merely slow.
constexpr long kFewestHoldBytes = 4096;

// Starts from fresh options, so nothing parsed before the error reaches the caller.
HubOptions BadUsage(std::string problem) {
  HubOptions options;
  options.action = HubOptions::Action::kBadUsage;
  options.problem = std::move(problem);
  return options;
}

// Refuses empty text, signs and blanks but sets no limit on length, so callers that convert the
// text bound its size before atol.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// The defaults quoted here repeat the initialisers in HubOptions (9600, 2000 ms, 64 * 1024 =
// 65536) and must change with them.
const char* const kUsage =
    "Usage: z3815a-hub [--port PATH | --com N] [--speed N] [--reply-timeout SECONDS]\n"
    "                  [--hold-bytes N] [--trace FILE]\n"
    "                  (--pty DIR/NAME | --listen unix:PATH | --listen tcp:[ADDRESS:]PORT)...\n"
    "Owns the receiver's serial port and shares it between programs, each of which gets only\n"
    "the replies to its own commands.\n"
    "\n"
    "  --port PATH      the receiver's device (or a link to it)\n"
    "  --com N          COMN as the monitors find it: an entry COMN in the working\n"
    "                   directory, else /dev/ttyS(N-1); the default is --com 1\n"
    "  --speed N        line speed in bit/s (default 9600), 8N1\n"
    "  --pty DIR/NAME   a pseudo-terminal for one client, linked as DIR/NAME (repeatable)\n"
    "  --listen ADDR    a stream socket for clients: unix:PATH, tcp:PORT (127.0.0.1) or\n"
    "                   tcp:ADDRESS:PORT (repeatable)\n"
    "  --reply-timeout SECONDS\n"
    "                   quiet time after which the receiver counts as idle (default 2)\n"
    "  --hold-bytes N   output held for a client that does not read (default 65536)\n"
    "  --trace FILE     append every client's bytes, both ways, to FILE as JSON lines\n"
    "  -h, --help       print this help and exit\n"
    "  -V, --version    print the version and exit\n"
    "\n"
    "SIGINT, SIGTERM and SIGHUP end it. Exit status: 0 after a stop signal, 1 after a\n"
    "failure, 2 for a bad option.\n";

std::string ParseListenAddress(std::string_view text, ListenAddress& address) {
  address = {};
  address.text = std::string(text);
  if (text.starts_with("unix:")) {
    address.kind = ListenAddress::Kind::kUnix;
    address.path = std::string(text.substr(5));
    if (address.path.empty()) return "no path after unix:";
    return "";
  }
  if (!text.starts_with("tcp:")) return "not unix:PATH or tcp:[ADDRESS:]PORT";
  address.kind = ListenAddress::Kind::kTcp;
  std::string_view rest = text.substr(4);
  // The last colon splits, so an IPv6 host keeps its own: "[::1]:5025" gives host "[::1]",
  // stripped below to "::1", and port "5025".
  const std::size_t colon = rest.rfind(':');
  std::string_view host;
  if (colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
  }
  // Only a port: loopback. An address the user names is taken as named.
  address.host = host.empty() ? "127.0.0.1" : std::string(host);
  // The length test comes before atol, so at most 99999 is converted; 65536 is refused and 0
  // passes.
  if (!AllDigits(rest) || rest.size() > 5 || std::atol(std::string(rest).c_str()) > 65535) {
    return "the port is not a number from 0 to 65535";
  }
  address.port = std::string(rest);
  return "";
}

HubOptions ParseHubOptions(int argc, char* const argv[]) {
  HubOptions options;
  bool portGiven = false, comGiven = false, help = false, version = false;
  optind = 0;  // glibc: start afresh, whatever an earlier call left
  opterr = 0;
  for (;;) {
    // The element about to be scanned, kept because optind may have moved past it by the time a
    // bad option is reported; 0 stands for a scan not yet begun, which starts at argv[1].
    const int previous = optind == 0 ? 1 : optind;
    // The leading + stops the scan at the first argument that is not an option, leaving optind on
    // it for the check after the loop.
    const int got = getopt_long(argc, argv, "+hV", kOptions, nullptr);
    if (got == -1) break;
    // optarg is null for -h and -V, and a string cannot be built from null.
    const std::string value = optarg ? optarg : "";
    switch (got) {
      case kPort:
        if (value.empty()) return BadUsage("--port needs a path");
        options.portPath = value;
        portGiven = true;
        break;
      case kCom:
        if (value != "1" && value != "2") return BadUsage("--com takes 1 or 2");
        options.comNumber = value == "1" ? 1 : 2;
        comGiven = true;
        break;
      case kSpeed:
        if (!AllDigits(value)) return BadUsage("--speed takes a number of bit/s");
        options.speed = value;
        break;
      case kPty:
        if (value.empty()) return BadUsage("--pty needs a path");
        options.ptyLinks.push_back(value);
        break;
      case kListen: {
        ListenAddress address;
        const std::string problem = ParseListenAddress(value, address);
        if (!problem.empty()) return BadUsage("--listen " + value + ": " + problem);
        options.listens.push_back(std::move(address));
        break;
      }
      case kReplyTimeout: {
        errno = 0;
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        // Empty text needs its own test, since strtod then leaves end on the terminator as if all
        // had been read. "2s" fails on *end, and "nan" needs isfinite because it passes both range
        // comparisons.
        if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) ||
            seconds <= 0 || seconds > kMostReplyTimeoutSeconds) {
          return BadUsage("--reply-timeout takes seconds, more than 0 and at most 3600");
        }
        // Rounded up, so a tiny value such as 0.0001 becomes 1 ms and never a timeout of 0.
        options.replyTimeout =
            std::chrono::milliseconds(static_cast<long>(std::ceil(seconds * 1000)));
        break;
      }
      case kHoldBytes:
        if (!AllDigits(value) || value.size() > 9 || std::atol(value.c_str()) < kFewestHoldBytes) {
          return BadUsage("--hold-bytes takes a number of bytes, at least 4096");
        }
        options.holdBytes = static_cast<std::size_t>(std::atol(value.c_str()));
        break;
      case kTrace:
        if (value.empty()) return BadUsage("--trace needs a file");
        options.tracePath = value;
        break;
      case kHelp:
        // Only noted here, so a bad option later on the line still wins; after the loop, help goes
        // before version and both skip the checks on clients and ports.
        help = true;
        break;
      case kVersion:
        version = true;
        break;
      default:
        return BadUsage("bad option '" + std::string(previous < argc ? argv[previous] : "") + "'");
    }
  }
  if (help) {
    options.action = HubOptions::Action::kHelp;
    return options;
  }
  if (version) {
    options.action = HubOptions::Action::kVersion;
    return options;
  }
  if (optind < argc) return BadUsage("unexpected argument '" + std::string(argv[optind]) + "'");
  if (portGiven && comGiven) return BadUsage("--port and --com exclude each other");
  if (options.ptyLinks.empty() && options.listens.empty()) {
    return BadUsage("no clients: give --pty or --listen");
  }
  return options;
}

}  // namespace monitor::hub
