// Command-line options of both monitors.
#include "runtime/command_line.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace monitor {
namespace {

// Long options without a short form get values that no option character has.
enum Option {
  // The values run from 1 to 8, well below '?' (63), which getopt_long returns for an error, so
  // the two cannot meet in the switch.
  kWindowOption = 1,
  kTerminalOption,
  kHeadlessOption,
  kAppendOption,
  kOnEventOption,
  kPpsLimitOption,
  kMetricsOption,
  kRecordsOption,
};
// -h and -V, the short forms every program of the package takes.
constexpr const char* kShortOptions = "+hV";

// With a null flag pointer getopt_long returns the last field, so --help and -h reach the same
// case. The row of zeros ends the table and must stay last.
constexpr option kOptions[] = {
    {"window", no_argument, nullptr, kWindowOption},
    {"terminal", no_argument, nullptr, kTerminalOption},
    {"headless", no_argument, nullptr, kHeadlessOption},
    {"append", no_argument, nullptr, kAppendOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"on-event", required_argument, nullptr, kOnEventOption},
    {"pps-limit", required_argument, nullptr, kPpsLimitOption},
    {"metrics", required_argument, nullptr, kMetricsOption},
    {"records", required_argument, nullptr, kRecordsOption},
    {nullptr, 0, nullptr, 0},
};

// Starts from a fresh CommandLine, so options read before the mistake are dropped. Nothing is
// printed here; ShouldRun does that.
CommandLine BadUsage(std::string problem) {
  CommandLine line;
  line.action = CommandLine::Action::kBadUsage;
  line.problem = std::move(problem);
  return line;
}

// A limit in nanoseconds: a positive, finite number.
bool ParseLimit(const char* text, double& limit) {
  // The end pointer shows how far strtod got: "50ns" stops at the n and is refused, and an empty
  // text leaves end at its start. "inf", "nan" and an overflowing "1e999" do parse, but isfinite
  // refuses them. "1e3" passes as 1000.
  char* end = nullptr;
  limit = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(limit) && limit > 0;
}

constexpr std::string_view kWatchUsage =
    " [--on-event PROGRAM] [--pps-limit NS] [--metrics [ADDRESS:]PORT] [--records FILE]";

constexpr std::string_view kWatchHelp =
    "      --on-event PROGRAM   run PROGRAM (no shell, no arguments) at each change of\n"
    "                   state, one at a time, with QUILLET_EVENT, QUILLET_TIME (UTC),\n"
    "                   QUILLET_VALUE and QUILLET_DEVICE set: holdover-start,\n"
    "                   holdover-end, satellites-none, satellites-back, pps-beyond,\n"
    "                   pps-within, no-reply, reply-back, port-lost, port-back,\n"
    "                   log-failed; its output goes to standard error\n"
    "      --pps-limit NS   pps-beyond when the 1PPS reading exceeds NS nanoseconds\n"
    "                   either way, pps-within when it is back within 80 % of that\n"
    "      --metrics [ADDRESS:]PORT   serve Prometheus metrics on /metrics\n"
    "                   (127.0.0.1 unless an address is given; [ADDRESS]:PORT for IPv6)\n"
    "      --records FILE   append one CSV line per reading (UTC to the millisecond,\n"
    "                   query, reply, value, poll step) to FILE, following its rotation\n";

}  // namespace

// Reads the options in order and returns at the first bad one, so "--help --bogus" is bad usage
// and not a request for help. An option with a value that is given twice keeps the last value.
// Conflicts between options are checked only after the loop.
CommandLine ParseCommandLine(int argc, char* const argv[]) {
  CommandLine line;
  bool window = false, terminal = false, headless = false, help = false, version = false;
  optind = 0;  // glibc: start afresh, whatever an earlier call left
  opterr = 0;  // the one line of usage below says what was wrong
  for (;;) {
    // The index of the argument about to be read, kept because getopt_long has usually moved
    // optind on by the time it reports an error. For a lone "--bogus", previous is 1 and optind is
    // 2 afterwards, and the message names argv[1]. The leading + in kShortOptions stops
    // getopt_long from reordering argv, which would make this index wrong.
    const int previous = optind == 0 ? 1 : optind;
    const int got = getopt_long(argc, argv, kShortOptions, kOptions, nullptr);
    if (got == -1) break;
    switch (got) {
      case kWindowOption:
        window = true;
        break;
      case kTerminalOption:
        terminal = true;
        break;
      case kHeadlessOption:
        headless = true;
        break;
      case kAppendOption:
        line.appendLog = true;
        break;
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      case kOnEventOption:
        // "--on-event=" passes getopt_long with an empty value. An empty string means "not asked
        // for" later on, so it is refused here rather than silently ignored. --records does the
        // same.
        if (*optarg == '\0') return BadUsage("--on-event needs a program");
        line.eventProgram = optarg;
        break;
      case kPpsLimitOption: {
        double limit = 0;
        if (!ParseLimit(optarg, limit)) {
          return BadUsage("--pps-limit '" + std::string(optarg) +
                          "' is no positive number of nanoseconds");
        }
        line.ppsLimitNanoseconds = limit;
        break;
      }
      case kMetricsOption:
        line.metricsAddress = optarg;
        break;
      case kRecordsOption:
        if (*optarg == '\0') return BadUsage("--records needs a file name");
        line.recordsPath = optarg;
        break;
      // Reached for an unknown option, a missing value and an ambiguous abbreviation: getopt_long
      // takes "--head" for --headless, but "--he" could also be --help.
      default:
        return BadUsage("bad option '" + std::string(previous < argc ? argv[previous] : "") + "'");
    }
  }
  // Scanning stops at the first argument that is no option, so in "quillet foo --help" foo is
  // reported and --help is never read.
  if (optind < argc) return BadUsage("unexpected argument '" + std::string(argv[optind]) + "'");
  // Each bool adds 0 or 1, so repeating one option is fine, while two different ones give 2 and
  // are refused.
  if (window + terminal + headless > 1) {
    return BadUsage("--window, --terminal and --headless exclude each other");
  }
  // Help wins when both are given.
  if (help) {
    line.action = CommandLine::Action::kHelp;
  } else if (version) {
    line.action = CommandLine::Action::kVersion;
  }
  // At most one of the three is true after the check above, so the order of the tests does not
  // matter.
  line.host = window     ? HostRequest::kWindow
              : terminal ? HostRequest::kTerminal
              : headless ? HostRequest::kHeadless
                         : HostRequest::kAutomatic;
  return line;
}

// Ends without a line break, because HelpText and ReportBadUsage each add their own.
std::string UsageLine(std::string_view command, bool writesLog) {
  return "Usage: " + std::string(command) + " [--window | --terminal | --headless]" +
         (writesLog ? " [--append]" + std::string(kWatchUsage) : "") + " [--help] [--version]";
}

// Joins fixed pieces, with writesLog choosing those that differ between the programs. A new option
// needs its text here or in kWatchHelp, and its name in the usage line too.
std::string HelpText(const ProgramDescription& p) {
  const std::string command(p.command);
  std::string text = UsageLine(command, p.writesLog) + "\n" + std::string(p.summary) + "\n\n";
  text +=
      "      --window     show it in a window (X11 or Wayland); with no graphical\n"
      "                   display it ends with \"Illegal function call\"\n"
      "      --terminal   draw it in the terminal it was started from (over SSH, on\n"
      "                   the Linux console, in tmux); it needs 80x30 characters\n"
      "      --headless   show it nowhere: no display, no terminal, no key wait after\n"
      "                   a failure (for a service); the report line still goes to\n"
      "                   standard output\n";
  if (p.writesLog) {
    text +=
        "      --append     keep the earlier z3801.log and write after it (a header\n"
        "                   line marks where each run starts)\n";
    text += kWatchHelp;
  }
  text +=
      "  -h, --help       print this help and exit\n"
      "  -V, --version    print the version and exit\n"
      "\n"
      "Without an option it opens a window, and when no graphical display can be opened\n"
      "and standard output is a terminal, it draws in that terminal instead.\n"
      "ESC ends it (and so do SIGINT, SIGTERM and SIGHUP).\n"
      "\n"
      "Settings: Z3815A.SET in the working directory: the serial port (1 or 2), the line\n"
      "speed and the seconds between polls";
  // Both endings finish the sentence begun above, which is why that text stops without a full
  // stop.
  text += p.writesLog ? ", then the diagnostic flag (1 shows the raw exchange).\n"
                      : " (a fourth item is ignored).\n";
  text +=
      "The port: an entry COM1 or COM2 in the working directory (a link to the device,\n"
      "such as /dev/ttyUSB0), else /dev/ttyS0 or /dev/ttyS1.\n";
  text += p.writesLog ? "Log: z3801.log in the working directory (UTC time, EFC, 1PPS), CSV.\n"
                      : "Log: none.\n";
  text +=
      "\n"
      "Exit status: 0 after ESC, a closed window or a stop signal; 1 after a failure\n"
      "report; 2 for a bad option.\n";
  return text;
}

std::string VersionText(std::string_view command) {
  return std::string(command) + " " + MONITOR_VERSION + "\n";
}

int ReportBadUsage(const ProgramDescription& program, std::string_view problem) {
  std::cerr << program.command << ": " << problem << "; "
            << UsageLine(program.command, program.writesLog) << "\n";
  return kExitStatusBadOption;
}

// Parses first, then applies what the parser cannot know: whether this program keeps a log. line
// is overwritten in any case; status is set only when the result is false, so a caller must not
// read it after true.
bool ShouldRun(int argc, char* const argv[], const ProgramDescription& program, CommandLine& line,
               int& status) {
  line = ParseCommandLine(argc, argv);
  // The limit counts as asked for when the optional is set, even with no event program beside it.
  const bool watchAsked = !line.eventProgram.empty() || line.ppsLimitNanoseconds ||
                          !line.metricsAddress.empty() || !line.recordsPath.empty();
  // Only a line that would run is checked, so "--append --help" still prints the help of a program
  // without a log, and a problem found by the parser is not replaced.
  if (line.action == CommandLine::Action::kRun && line.appendLog && !program.writesLog) {
    line.action = CommandLine::Action::kBadUsage;
    line.problem = "bad option '--append' (" + std::string(program.command) + " keeps no log)";
  } else if (line.action == CommandLine::Action::kRun && watchAsked && !program.writesLog) {
    line.action = CommandLine::Action::kBadUsage;
    line.problem = "--on-event, --pps-limit, --metrics and --records are Quillet's options";
  }
  switch (line.action) {
    case CommandLine::Action::kRun:
      return true;
    case CommandLine::Action::kHelp:
      std::cout << HelpText(program) << std::flush;
      status = 0;
      return false;
    case CommandLine::Action::kVersion:
      std::cout << VersionText(program.command) << std::flush;
      status = 0;
      return false;
    case CommandLine::Action::kBadUsage:
      status = ReportBadUsage(program, line.problem);
      return false;
  }
  // Each action returns inside the switch; this line gives the function a result for a value
  // outside the enumeration.
  return false;
}

}  // namespace monitor
