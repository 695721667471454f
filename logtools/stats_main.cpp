// quillet-stats: the overlapping Allan deviation, the modified Allan deviation, the time deviation
// and the Hadamard deviation of the 1PPS time interval in Quillet's log or record log, with their
// confidence intervals, as a table, CSV or a gnuplot picture.
#include <fcntl.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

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
#include "logtools/confidence.h"
#include "logtools/gnuplot.h"
#include "logtools/log_reader.h"
#include "logtools/page_population.h"
#include "logtools/parallel_log_reader.h"
#include "logtools/parallel_table.h"
#include "logtools/record_selection.h"
#include "logtools/stability.h"
#include "logtools/stability_report.h"
#include "logtools/stop_request.h"
#include "logtools/time_grid.h"
#include "logtools/tool_error.h"
#include "logtools/utc_time.h"
#include "runtime/poll_interval.h"

namespace monitor::logtools {
namespace {

constexpr std::string_view kCommand = "quillet-stats";
// One record line per poll rotation of six queries.
constexpr int kPollsPerSample = 6;
// Tessel's count: port, speed and poll interval; the diagnostic flag is not needed.
constexpr int kSettingsItems = 3;
// One second difference at m = 1 needs x(0), x(1) and x(2), and AveragingFactors() gives no factor
// while the longest segment is under 3 samples.
constexpr std::size_t kFewestSamples = 3;
constexpr std::size_t kReadBlockBytes = 4096;
// A little above the need worked out where the heap is warmed: a million records warm 24,000,000
// bytes.
constexpr std::size_t kGridBytesPerRecord = 24;
// Begins with a semicolon because it is appended to an error text. It belongs to the failures of
// finding the poll interval, a step that --tau0 makes unnecessary.
constexpr std::string_view kTau0Hint = "; give the sample interval with --tau0 SECONDS";

constexpr const char* kUsage =
    "Usage: quillet-stats [LOG] [--tau0 SECONDS] [--confidence P] [--from UTC] [--to UTC]\n"
    "                     [--skip-holdover] [--csv] [--plot PNG] [--phase FILE]\n"
    "Computes the overlapping Allan deviation, the modified Allan deviation, the time deviation\n"
    "and the overlapping Hadamard deviation of the 1PPS time interval in Quillet's log LOG\n"
    "(default z3801.log) or its record log (from --records), taken as phase data in seconds,\n"
    "for tau = tau0 x 1, 2, 4, 8, ..., each with its confidence interval. The figures are the\n"
    "receiver's 1PPS against GPS as the receiver measures it, its own loop included, not an\n"
    "external counter's measurement.\n"
    "\n"
    "  --tau0 SECONDS   the time between two samples (default: 6 x the poll interval of the\n"
    "                   Z3815A.SET in the log's folder; for a record log, its spacing)\n"
    "  --confidence P   the confidence level of the intervals, above 0 and below 1 (default\n"
    "                   0.68)\n"
    "  --from UTC       leave out the records before UTC (2026-12-21T17:40:03Z, 2026-12-21\n"
    "                   17:40, 2026-12-21 or 202612211740)\n"
    "  --to UTC         leave out the records from UTC on\n"
    "  --skip-holdover  leave out the samples taken in holdover (a record log's holdover\n"
    "                   readings tell them)\n"
    "  --csv            write the table as comma-separated values\n"
    "  --plot PNG       also draw the four deviations against tau (log-log) with gnuplot, the\n"
    "                   intervals as error bars\n"
    "  --phase FILE     also write the phase data, one value in seconds a line (NaN: missing)\n"
    "  --size WxH       the picture's size in pixels (default 1200x800)\n"
    "  -h, --help       show this text and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "The samples are placed on a time grid from their UTC, tau0 apart: where the log holds\n"
    "fewer records than the poll allows, or its times are further apart than the grid explains,\n"
    "samples are missing (in z3801.log, one where lines that are not complete records were\n"
    "skipped, the others at the end of their minute), and every term that would use one is\n"
    "left out while all others are kept. A minute with more records than the poll allows and\n"
    "UTC going backwards are breaks: no term spans them. A row is given while some stretch between "
    "breaks spans at\n"
    "least 3 m samples (tau = m tau0) and a term exists; the terms columns count them. The noise\n"
    "type at each tau comes from the lag-1 autocorrelation, the degrees of freedom (EDF) from\n"
    "it and the terms, the interval from the chi-squared distribution.\n"
    "Exit status: 0 done, 1 on failure (fewer than 3 samples among them), 2 for a bad command\n"
    "line; ended by SIGINT or SIGTERM, 130 or 143 with no table.\n";

// Values start at 256, above every character code, so that a long-only option cannot be taken for
// 'h' or 'V'. They must also differ from the selection options' values, since TakeSelectionOption
// is asked first and an option it takes never reaches the switch in Stats.
enum LongOnly {
  kTau0Option = 256,
  kCsvOption,
  kPlotOption,
  kPhaseOption,
  kSizeOption,
  kConfidenceOption
};

// The stderr line about the time grid: the missing samples, the biggest holes, the breaks.
std::string GridSummary(const SampleSeries& series) {
  std::string text =
      series.missingSamples == 0
          ? std::string("no sample missing on the time grid")
          : Plural(series.missingSamples, "sample", "samples") + " missing on the time grid";
  // With two holes this gives " (biggest holes: 12 after <minute> UTC, 3 after <minute> UTC)", in
  // the order the series holds them.
  if (!series.biggestHoles.empty()) {
    text += " (biggest holes:";
    for (std::size_t i = 0; i < series.biggestHoles.size(); ++i) {
      const Hole& hole = series.biggestHoles[i];
      text += (i == 0 ? " " : ", ") + std::to_string(hole.samples) + " after " +
              FormatUtcMinute(hole.afterUtcSeconds) + " UTC";
    }
    text += ")";
  }
  // "Among them" ties these records to the missing samples named before, so this part must stay
  // behind that count.
  if (series.uncertainSamples > 0) {
    text += ", " + Plural(series.uncertainSamples, "record", "records") +
            " among them left out where the minute does not tell their place";
  }
  // Given even when the count is 0, so the line tells that there were no breaks as well as how
  // many.
  text += ", " + Plural(series.gridBreaks, "break", "breaks") +
          " (more records than the poll allows, UTC going backwards, times off the grid)";
  return text;
}

// Reads the whole file into memory. Both failures, opening and reading, become a ToolError that
// names the path and ends with the --tau0 hint, so it suits only files that are read to find tau0.
std::string ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ToolError(path, std::string(std::strerror(errno)) + std::string(kTau0Hint));
  Descriptor file(fd);
  std::string bytes;
  // The result is itself an errno value, 0 when the end was reached, so it goes to strerror
  // directly and errno is not consulted.
  if (const int error = ReadToEnd(file.get(), bytes, kReadBlockBytes)) {
    throw ToolError(path, std::string(std::strerror(error)) + std::string(kTau0Hint));
  }
  return bytes;
}

// The poll interval from the settings file beside the log, read and rounded as the monitors do.
int PollIntervalBeside(const std::string& logPath, std::string* settingsPath) {
  // A bare "z3801.log" has an empty parent path, which stands for the current folder and is
  // replaced by "."; "logs/z3801.log" gives "logs".
  const std::filesystem::path folder = std::filesystem::path(logPath).parent_path();
  *settingsPath = (folder.empty() ? std::filesystem::path(".") : folder) / kSettingsFileName;
  const std::string bytes = ReadSmallFile(*settingsPath);
  // A FatalError from parsing the settings or from turning the rate into seconds is rethrown as a
  // ToolError, so that the message also names the file, the range allowed and the way round it.
  try {
    return PollIntervalSeconds(ReadSettingsFrom(bytes, kSettingsItems).updateRate);
  } catch (const FatalError& e) {
    throw ToolError(*settingsPath, std::string(e.Message()) +
                                       " (the poll interval must be 1 to 86400 seconds)" +
                                       std::string(kTau0Hint));
  }
}

// Replaces what the file held. The text goes straight to path, so a failure part way leaves the
// file cut short, and the exception tells the caller.
void WriteTextFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw SystemError(path, errno);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    // Interrupted by a signal before a byte was written: rest is unchanged, so the same bytes are
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may set errno itself and hide why the write failed.
      const int error = errno;
      ::close(fd);
      throw SystemError(path, error);
    }
    // write may take fewer bytes than offered: of 10,000 bytes with 4,096 taken, 5,904 stay for
    // the next turn.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // writing.
  if (::close(fd) != 0) throw SystemError(path, errno);
}

std::optional<double> ParseSeconds(const char* text) {
  const auto value = ParseStrictNumber(text);
  // Written as !(value > 0) rather than value <= 0 because a NaN fails every comparison and is
  // turned away too; infinity passes that test and needs its own.
  if (!value || !(*value > 0) || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The whole command in order: options, log, tau0, grid, table, then the outputs. Failures leave as
// exceptions, so the return value is success in every case. Messages about the data go to stderr,
// which keeps stdout to the table alone for a pipe or a CSV file.
int Stats(int argc, char** argv) {
  static const option kLongOptions[] = {
      {"tau0", required_argument, nullptr, kTau0Option},
      {"confidence", required_argument, nullptr, kConfidenceOption},
      {"from", required_argument, nullptr, kFromOption},
      {"to", required_argument, nullptr, kToOption},
      {"skip-holdover", no_argument, nullptr, kSkipHoldoverOption},
      {"csv", no_argument, nullptr, kCsvOption},
      {"plot", required_argument, nullptr, kPlotOption},
      {"phase", required_argument, nullptr, kPhaseOption},
      {"size", required_argument, nullptr, kSizeOption},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  // Empty means not given: the record log's spacing and then the settings file are tried in turn
  // while it stays so.
  std::optional<double> tau0;
  double confidence = kDefaultConfidence;
  RecordSelection selection;
  bool csv = false;
  std::string plotPath;
  std::string phasePath;
  PlotSize size;
  bool help = false;
  bool version = false;
  const auto operands =
      ReadOptions(argc, argv, "hV", kLongOptions, [&](int option, const char* argument) {
        if (TakeSelectionOption(option, argument, selection)) return;
        switch (option) {
          case kTau0Option:
            tau0 = ParseSeconds(argument);
            if (!tau0) {
              throw BadOptions{std::string("--tau0 wants a number of seconds above 0, not '") +
                               argument + "'"};
            }
            break;
          case kConfidenceOption: {
            const auto level = ParseStrictNumber(argument);
            // The negated form also rejects NaN. 0 and 1 themselves are out, since a level of 1
            // would ask for an interval without limits.
            if (!level || !(*level > 0 && *level < 1)) {
              throw BadOptions{
                  std::string("--confidence wants a level above 0 and below 1, not '") + argument +
                  "'"};
            }
            confidence = *level;
            break;
          }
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
  // Made before the log is read, so that an exception from its constructor comes before the long
  // work, not after it. Without --plot the pointer stays null, which is the test for drawing
  // further down.
  if (!plotPath.empty()) png = std::make_unique<PngOutput>(plotPath);
  const std::size_t threads = TableThreads();
  const SelectedLog selected = SelectRecords(ReadLogFileInParallel(logPath, threads), selection);
  // Refers into selected, which therefore has to live as long as log is used.
  const LogContents& log = selected.log;
  const std::string skipped = LeftOutSummary(selected, selection);
  // Counted after the selection, so a large log can end here when --from, --to or --skip-holdover
  // leaves little; the message carries the summary of what was left out for that reason.
  if (log.records.size() < kFewestSamples) {
    throw ToolError(logPath, Plural(log.records.size(), "sample", "samples") + " (" + skipped +
                                 "); at least 3 are needed");
  }
  // Also serves as a flag: the warning about spacing compares it with "--tau0" to choose what to
  // tell the user to check. Change the text in both places or in neither.
  std::string tau0Source = "--tau0";
  if (!tau0 && log.format == LogFormat::kRecordLog) {
    tau0 = SampleIntervalFromSpacing(log);
    tau0Source = "the spacing of the record log's 1PPS readings";
  }
  // Tested afresh, not as an else, so that a record log whose spacing gave no interval also falls
  // back to the settings file.
  if (!tau0) {
    std::string settingsPath;
    const int poll = PollIntervalBeside(logPath, &settingsPath);
    // A poll interval of 10 s gives 6 x 10 = 60 s between samples.
    tau0 = static_cast<double>(kPollsPerSample * poll);
    tau0Source = "6 x the poll interval of " + std::to_string(poll) + " s in " + settingsPath;
  }

  // The grid's slots and samples and the table's count of missing ones, about 20 bytes a
  // record, come from the heap of this thread: warmed first, they find their pages there.
  WarmHeap(log.records.size() * kGridBytesPerRecord, threads);
  // tau0 holds a value on every path that gets here; otherwise an exception has already left the
  // function.
  const SampleSeries series = PlaceOnGrid(log, *tau0);
  const auto rows = StabilityTableWithConfidence(series.phaseSeconds, series.segmentStarts, *tau0,
                                                 confidence, threads);
  // kCommand.data() can be printed with %s only because the view covers a whole string literal,
  // with its closing zero. The strings made by Plural last until the call ends, so their c_str()
  // pointers hold.
  std::fprintf(stderr, "%s: %s: %s in %s, %s; tau0 %g s (%s)\n", kCommand.data(), logPath.c_str(),
               Plural(log.records.size(), "sample", "samples").c_str(),
               Plural(log.runStarts.size(), "run", "runs").c_str(), skipped.c_str(), *tau0,
               tau0Source.c_str());
  std::fprintf(stderr, "%s: %s: %s\n", kCommand.data(), logPath.c_str(),
               GridSummary(series).c_str());
  // Only a warning; the table still follows. With 1,000 records it takes 1,001 missing samples or
  // 101 breaks. The division drops the remainder, so below 10 records a single break is enough.
  if (series.missingSamples > log.records.size() || series.gridBreaks > log.records.size() / 10) {
    std::fprintf(stderr, "%s: %s: the records do not come tau0 = %g s apart; check %s\n",
                 kCommand.data(), logPath.c_str(), *tau0,
                 tau0Source == "--tau0" ? "--tau0" : "the poll interval");
  }
  // Enough records can still give no row: on a grid of sample, NaN, sample, sample, both second
  // differences at m = 1 use the NaN. It comes after the grid summary, so the user has already
  // seen the holes and breaks that explain it.
  if (rows.empty()) {
    throw ToolError(logPath,
                    "no 3 samples in a row on the time grid, without a missing one or a break "
                    "between them");
  }

  ThrowIfStopRequested();  // a stop during the sums: no table
  // Written before the table, so when this fails nothing has gone to stdout.
  if (!phasePath.empty()) WriteTextFile(phasePath, PhaseText(series.phaseSeconds));
  const std::string table = csv ? StabilityCsv(rows) : StabilityText(rows, confidence);
  std::fputs(table.c_str(), stdout);
  // stdout is buffered, so an error such as a full disk may show only on flushing; unchecked, the
  // command would report success for a table that was lost.
  if (std::fflush(stdout) != 0) throw SystemError("standard output", errno);
  if (png) {
    // Checked once the table is out: the user keeps the figures, though the command ends as failed
    // because the picture asked for cannot be drawn.
    if (!HasPointToDraw(rows)) {
      throw ToolError(png->path(), "every deviation is 0, which log axes cannot show");
    }
    char tau0Text[32];
    // %g drops trailing zeros: 60 prints as "60" where std::to_string would give "60.000000".
    std::snprintf(tau0Text, sizeof tau0Text, "%g", *tau0);
    char confidenceText[32];
    std::snprintf(confidenceText, sizeof confidenceText, "%g", confidence * 100);
    const std::string title = std::filesystem::path(logPath).filename().string() + ": " +
                              Plural(log.records.size(), "sample", "samples") + ", tau0 " +
                              tau0Text + " s, " + confidenceText +
                              " % intervals; the receiver's 1PPS against GPS as it measures it";
    RenderPng(StabilityPlotScript(title, size), StabilityPlotData(rows), *png);
  }
  return kExitSuccess;
}

}  // namespace
}  // namespace monitor::logtools

// The allocator is set up before anything else, since the thresholds act only on what is allocated
// and freed afterwards.
int main(int argc, char** argv) {
  using namespace monitor::logtools;
#ifdef __GLIBC__
  // The grid, the sums and the noise identification each want a few buffers of a sample per
  // entry, one after another. Kept in the heap when freed (not given back to the system and
  // mapped afresh), the next one reuses their pages: on a million samples that saves some 5,000
  // page faults, a tenth of the run. (32 MB is the largest threshold glibc takes.)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Freed memory at the top of the heap goes back to the system only beyond 256 MB. Both settings
  // are needed: the other one puts buffers below 32 MB in the heap (a million doubles take 8 MB),
  // this one keeps their pages there once freed.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  // Stats does not catch its own ToolError and SystemError, so they pass to RunCommand, whose
  // result is the exit status.
  return RunCommand(kCommand, [&] { return Stats(argc, argv); });
}
