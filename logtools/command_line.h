// What the two log commands' main routines share: their failure and exit-status rules and the
// reading of their command lines with getopt_long.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "logtools/gnuplot.h"
#include "logtools/record_selection.h"

namespace monitor::logtools {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitBadOptions = 2;

// Thrown for a bad command line; printed with a pointer to --help, exit status 2.
struct BadOptions {
  std::string message;
};

// "1 record", "2 records": count and the word that goes with it.
inline std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Runs body with the stop signals noted and standard streams 0-2 open; ToolError is printed as
// "<command>: <message>" with exit status 1, BadOptions with status 2, and a noted stop signal
// ends the process by that signal once everything is cleaned up.
int RunCommand(std::string_view command, const std::function<int()>& body);

// Calls handle(option, argument) for each option getopt_long finds in argv and returns the
// operands. A missing argument or an unknown option throws BadOptions.
std::vector<std::string> ReadOptions(int argc, char** argv, const char* shortOptions,
                                     const option* longOptions,
                                     const std::function<void(int, const char*)>& handle);

// The argument of --size, or BadOptions.
PlotSize PlotSizeOption(const char* argument);

// Prints usage for --help, else "<command> <version>" for --version; true when it printed one.
bool AnswerHelpOrVersion(bool help, bool version, std::string_view command, const char* usage);

// The options that choose which records both commands read (--from, --to, --skip-holdover): the
// values of their getopt_long entries, and their reading into a selection.
inline constexpr int kFromOption = 0x1000;
inline constexpr int kToOption = kFromOption + 1;
inline constexpr int kSkipHoldoverOption = kFromOption + 2;
// Takes option into selection when it is one of them (a bad UTC time is BadOptions); false when
// not.
bool TakeSelectionOption(int option, const char* argument, RecordSelection& selection);

// What was not read as records, for standard error: "2 lines skipped, 5 records outside
// --from/--to, 1 record in holdover left out" (the last two only where they apply).
std::string LeftOutSummary(const SelectedLog& selected, const RecordSelection& selection);

// The log a command reads: its one operand, z3801.log without one; more is BadOptions.
std::string LogOperand(const std::vector<std::string>& operands);

}  // namespace monitor::logtools
