// The log commands' shared main-routine frame: exit statuses, messages, getopt_long.
#include "logtools/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "logtools/log_reader.h"
#include "logtools/stop_request.h"
#include "logtools/tool_error.h"
#include "logtools/utc_time.h"

namespace monitor::logtools {
namespace {

// gnuplot's standard streams are files we open; with one of 0-2 closed, such a file could take
// that number and be overwritten by another's dup2.
void OpenStandardStreams() {
  // Going upward matters: open returns the lowest free number, so with 0 in use and 1 closed, the
  // call made for fd 1 gets exactly 1. The descriptors are left open on purpose, to hold their
  // places until the process ends.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
}

}  // namespace

int RunCommand(std::string_view command, const std::function<int()>& body) {
  // The printf calls below need a terminated string, which a string_view does not promise.
  const std::string name(command);
  OpenStandardStreams();
  NoteStopSignals();
  int signal = 0;
  try {
    return body();
  } catch (const ToolError& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return kExitFailure;
  } catch (const BadOptions& e) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name.c_str(),
                 e.message.c_str(), name.c_str());
    return kExitBadOptions;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", name.c_str());
    return kExitFailure;
  } catch (const StopRequested& stop) {
    // The signal is only remembered here. By then the unwinding has destroyed body's locals, and
    // the process is ended after the handler, once the exception is gone too.
    signal = stop.signal;
  }
  EndBySignal(signal);
}

std::vector<std::string> ReadOptions(int argc, char** argv, const char* shortOptions,
                                     const option* longOptions,
                                     const std::function<void(int, const char*)>& handle) {
  // A leading ':' makes a missing argument ':' rather than '?', and opterr 0 keeps getopt quiet.
  const std::string optionString = std::string(":") + shortOptions;
  opterr = 0;
  // Makes a second call in one process scan its own argv from the start rather than resume inside
  // the previous one.
  optind = 0;  // a full restart, in GNU getopt's terms
  for (;;) {
    const int option = getopt_long(argc, argv, optionString.c_str(), longOptions, nullptr);
    if (option == -1) break;
    // A long option is named by its word; a short one may sit in a cluster such as "-xo".
    std::string given = argv[optind - 1];
    // optopt holds the offending character of a short option. For "-xo" as the first argument with
    // x unknown, optind has not moved past the cluster, so argv[optind - 1] is still the program
    // name and 'x' gives "-x". The range check keeps out 0 and the values from 0x1000 up that long
    // options use.
    if (!given.starts_with("--") && optopt > ' ' && optopt < 127) {
      given = std::string("-") + static_cast<char>(optopt);
    }
    if (option == ':') throw BadOptions{"option '" + given + "' needs an argument"};
    if (option == '?') throw BadOptions{"unknown option '" + given + "'"};
    // optarg is null for an option that takes no argument, so handle must not read it there.
    handle(option, optarg);
  }
  // getopt_long has by now moved the operands behind the options, so they run from optind to the
  // end even if they were mixed on the command line.
  return std::vector<std::string>(argv + optind, argv + argc);
}

PlotSize PlotSizeOption(const char* argument) {
  const auto parsed = ParsePlotSize(argument);
  if (!parsed) {
    throw BadOptions{std::string("--size wants WIDTHxHEIGHT in pixels, 100 to 10000 each, not '") +
                     argument + "'"};
  }
  return *parsed;
}

bool AnswerHelpOrVersion(bool help, bool version, std::string_view command, const char* usage) {
  // Help wins when both are given.
  if (help) {
    std::fputs(usage, stdout);
  } else if (version) {
    std::printf("%s %s\n", std::string(command).c_str(), LOGTOOLS_VERSION);
  }
  return help || version;
}

namespace {

std::int64_t UtcOptionValue(const char* option, const char* argument) {
  const auto value = ParseUtcOption(argument);
  if (!value) {
    throw BadOptions{std::string(option) +
                     " wants a UTC time such as 2026-12-21T17:40:03Z, 2026-12-21 17:40 or "
                     "2026-12-21, not '" +
                     argument + "'"};
  }
  return *value;
}

}  // namespace

std::string LeftOutSummary(const SelectedLog& selected, const RecordSelection& selection) {
  std::string text = Plural(selected.log.skippedLines, "line skipped", "lines skipped");
  if (selected.outsideRange > 0) {
    text += ", " + Plural(selected.outsideRange, "record", "records") + " outside --from/--to";
  }
  // Unlike the range count, this one is shown even at 0, because it depends on the option and not
  // on the number.
  if (selection.skipHoldover) {
    text += ", " + Plural(selected.inHoldover, "record", "records") + " in holdover left out";
  }
  return text;
}

bool TakeSelectionOption(int option, const char* argument, RecordSelection& selection) {
  switch (option) {
    case kFromOption:
      // A bad time throws before the assignment, so selection keeps its earlier value; a repeated
      // option replaces it.
      selection.fromMilliseconds = UtcOptionValue("--from", argument);
      return true;
    case kToOption:
      selection.toMilliseconds = UtcOptionValue("--to", argument);
      return true;
    case kSkipHoldoverOption:
      selection.skipHoldover = true;
      return true;
  }
  return false;
}

std::string LogOperand(const std::vector<std::string>& operands) {
  if (operands.size() > 1) {
    throw BadOptions{"one log at most, not " + std::to_string(operands.size())};
  }
  return operands.empty() ? std::string(kDefaultLogName) : operands[0];
}

}  // namespace monitor::logtools
