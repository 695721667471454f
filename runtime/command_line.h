// The monitors' few command-line options (read with getopt_long): which host shows the program,
// whether the log is appended to, and --help and --version. Pure apart from getopt's own state,
// which is reset on every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace monitor {

inline constexpr int kExitStatusBadOption = 2;

// What the user asked to be shown on.
enum class HostRequest {
  kAutomatic,  // the window, or the terminal when no graphical display can be opened
  kWindow,
  kTerminal,
  kHeadless,  // no screen at all: what a service runs
};

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kBadUsage };
  Action action = Action::kRun;
  HostRequest host = HostRequest::kAutomatic;
  bool appendLog = false;  // --append: keep the earlier log and write after it
  std::string problem;     // kBadUsage: what was wrong ("unknown option '--x'")
  // Quillet's watch over the receiver: the event program, the 1PPS limit of its events, where
  // metrics are served, the record log. Empty or unset when not asked for.
  std::string eventProgram;
  std::optional<double> ppsLimitNanoseconds;
  std::string metricsAddress;
  std::string recordsPath;
};

CommandLine ParseCommandLine(int argc, char* const argv[]);

// What a program tells about itself in its help.
struct ProgramDescription {
  std::string_view command;  // "quillet"
  std::string_view summary;  // one line
  bool writesLog = false;    // Quillet: also takes the options of its watch
};

std::string UsageLine(std::string_view command, bool writesLog = false);
std::string HelpText(const ProgramDescription& program);
std::string VersionText(std::string_view command);

// Handles --help, --version and bad usage (printing to standard output or error; --append and the
// options of Quillet's watch for a program that keeps no log are bad usage) and says whether the
// program runs, as line says; status is the exit status when it does not.
bool ShouldRun(int argc, char* const argv[], const ProgramDescription& program, CommandLine& line,
               int& status);
// Prints "command: problem; Usage: ..." on standard error; returns the bad option's exit status.
int ReportBadUsage(const ProgramDescription& program, std::string_view problem);

}  // namespace monitor
