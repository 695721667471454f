// quillet-stats: the overlapping Allan deviation, the modified Allan deviation and the time
// deviation of the 1PPS time interval in Quillet's log, as a table, CSV or a gnuplot picture.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/descriptor.h"
#include "common/fatal_error.h"
#include "link/settings.h"
#include "logtools/command_line.h"
#include "logtools/gnuplot.h"
#include "logtools/log_reader.h"
#include "logtools/stability.h"
#include "logtools/stability_report.h"
#include "logtools/stop_request.h"
#include "logtools/tool_error.h"
#include "runtime/poll_interval.h"

namespace monitor::logtools {
namespace {

constexpr std::string_view kCommand = "quillet-stats";
// One record line per poll rotation of six queries.
constexpr int kPollsPerSample = 6;
// Tessel's count: port, speed and poll interval; the diagnostic flag is not needed.
constexpr int kSettingsItems = 3;
constexpr std::size_t kFewestSamples = 3;
constexpr std::size_t kReadBlockBytes = 4096;
constexpr std::string_view kTau0Hint = "; give the sample interval with --tau0 SECONDS";

constexpr const char* kUsage =
    "Usage: quillet-stats [LOG] [--tau0 SECONDS] [--csv] [--plot PNG] [--phase FILE]\n"
    "Computes the overlapping Allan deviation, the modified Allan deviation and the time\n"
    "deviation of the 1PPS time interval in Quillet's log LOG (default z3801.log), taken as\n"
    "phase data in seconds, one sample per record line, for tau = tau0 x 1, 2, 4, 8, ...\n"
    "\n"
    "  --tau0 SECONDS   the time between two samples (default: 6 x the poll interval of the\n"
    "                   Z3815A.SET in the log's folder)\n"
    "  --csv            write the table as comma-separated values\n"
    "  --plot PNG       also draw the three deviations against tau (log-log) with gnuplot\n"
    "  --phase FILE     also write the phase data, one value in seconds a line\n"
    "  --size WxH       the picture's size in pixels (default 1200x800)\n"
    "  -h, --help       show this text and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "A line that is not a complete record is a gap: no term spans it, and each statistic is\n"
    "computed from the terms inside the runs between gaps (the terms columns count them).\n"
    "A row is given while some run holds at least 3 m samples (tau = m tau0), so that every\n"
    "statistic has at least one term. In the --phase file the runs follow one another: the\n"
    "gaps are left out, not marked.\n"
    "Exit status: 0 done, 1 on failure (fewer than 3 samples among them), 2 for a bad command\n"
    "line.\n";

enum LongOnly { kTau0Option = 256, kCsvOption, kPlotOption, kPhaseOption, kSizeOption };

std::string ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ToolError(path, std::string(std::strerror(errno)) + std::string(kTau0Hint));
  Descriptor file(fd);
  std::string bytes;
  if (const int error = ReadToEnd(file.get(), bytes, kReadBlockBytes)) {
    throw ToolError(path, std::string(std::strerror(error)) + std::string(kTau0Hint));
  }
  return bytes;
}

// The poll interval from the settings file beside the log, read and rounded as the monitors do.
int PollIntervalBeside(const std::string& logPath, std::string* settingsPath) {
  const std::filesystem::path folder = std::filesystem::path(logPath).parent_path();
  *settingsPath = (folder.empty() ? std::filesystem::path(".") : folder) / kSettingsFileName;
  const std::string bytes = ReadSmallFile(*settingsPath);
  try {
    return PollIntervalSeconds(ReadSettingsFrom(bytes, kSettingsItems).updateRate);
  } catch (const FatalError& e) {
    throw ToolError(*settingsPath, std::string(e.Message()) +
                                       " (the poll interval must be 1 to 86400 seconds)" +
                                       std::string(kTau0Hint));
  }
}

void WriteTextFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw SystemError(path, errno);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw SystemError(path, error);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) throw SystemError(path, errno);
}

std::optional<double> ParseSeconds(const char* text) {
  const auto value = ParseStrictNumber(text);
  if (!value || !(*value > 0) || !std::isfinite(*value)) return std::nullopt;
  return value;
}

int Stats(int argc, char** argv) {
  static const option kLongOptions[] = {{"tau0", required_argument, nullptr, kTau0Option},
                                        {"csv", no_argument, nullptr, kCsvOption},
                                        {"plot", required_argument, nullptr, kPlotOption},
                                        {"phase", required_argument, nullptr, kPhaseOption},
                                        {"size", required_argument, nullptr, kSizeOption},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  std::optional<double> tau0;
  bool csv = false;
  std::string plotPath;
  std::string phasePath;
  PlotSize size;
  bool help = false;
  bool version = false;
  const auto operands =
      ReadOptions(argc, argv, "hV", kLongOptions, [&](int option, const char* argument) {
        switch (option) {
          case kTau0Option:
            tau0 = ParseSeconds(argument);
            if (!tau0) {
              throw BadOptions{std::string("--tau0 wants a number of seconds above 0, not '") +
                               argument + "'"};
            }
            break;
          case kCsvOption:
            csv = true;
            break;
          case kPlotOption:
            plotPath = argument;
            break;
          case kPhaseOption:
            phasePath = argument;
            break;
          case kSizeOption:
            size = PlotSizeOption(argument);
            break;
          case 'h':
            help = true;
            break;
          case 'V':
            version = true;
            break;
        }
      });
  if (AnswerHelpOrVersion(help, version, kCommand, kUsage)) return kExitSuccess;
  const std::string logPath = LogOperand(operands);

  std::unique_ptr<PngOutput> png;
  if (!plotPath.empty()) png = std::make_unique<PngOutput>(plotPath);
  const LogContents log = ReadLogFile(logPath);
  const std::string skipped = Plural(log.skippedLines, "line skipped", "lines skipped");
  if (log.records.size() < kFewestSamples) {
    throw ToolError(logPath, Plural(log.records.size(), "sample", "samples") + " (" + skipped +
                                 "); at least 3 are needed");
  }
  std::string tau0Source = "--tau0";
  if (!tau0) {
    std::string settingsPath;
    const int poll = PollIntervalBeside(logPath, &settingsPath);
    tau0 = static_cast<double>(kPollsPerSample * poll);
    tau0Source = "6 x the poll interval of " + std::to_string(poll) + " s in " + settingsPath;
  }

  std::vector<double> phase;
  phase.reserve(log.records.size());
  for (const LogRecord& record : log.records)
    phase.push_back(record.ppsSeconds);
  const auto rows = StabilityTable(phase, log.runStarts, *tau0);
  std::fprintf(stderr, "%s: %s: %s in %s, %s; tau0 %g s (%s)\n", kCommand.data(), logPath.c_str(),
               Plural(phase.size(), "sample", "samples").c_str(),
               Plural(log.runStarts.size(), "run", "runs").c_str(), skipped.c_str(), *tau0,
               tau0Source.c_str());
  if (rows.empty()) {
    throw ToolError(logPath, "no 3 samples in a row without a skipped line between them");
  }

  ThrowIfStopRequested();  // a stop during the sums: no table
  if (!phasePath.empty()) WriteTextFile(phasePath, PhaseText(phase));
  const std::string table = csv ? StabilityCsv(rows) : StabilityText(rows);
  std::fputs(table.c_str(), stdout);
  if (std::fflush(stdout) != 0) throw SystemError("standard output", errno);
  if (png) {
    if (!HasPointToDraw(rows)) {
      throw ToolError(png->path(), "every deviation is 0, which log axes cannot show");
    }
    char tau0Text[32];
    std::snprintf(tau0Text, sizeof tau0Text, "%g", *tau0);
    const std::string title = std::filesystem::path(logPath).filename().string() + ": " +
                              Plural(phase.size(), "sample", "samples") + ", tau0 " + tau0Text +
                              " s";
    RenderPng(StabilityPlotScript(title, size), StabilityPlotData(rows), *png);
  }
  return kExitSuccess;
}

}  // namespace
}  // namespace monitor::logtools

int main(int argc, char** argv) {
  using namespace monitor::logtools;
  return RunCommand(kCommand, [&] { return Stats(argc, argv); });
}
