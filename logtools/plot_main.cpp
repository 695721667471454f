// quillet-plot: the whole of Quillet's log as a PNG of the EFC value and the 1PPS time interval
// against UTC, drawn by gnuplot.
#include <cstdio>
#include <filesystem>
#include <string>

#include "logtools/command_line.h"
#include "logtools/gnuplot.h"
#include "logtools/log_plot.h"
#include "logtools/log_reader.h"
#include "logtools/record_selection.h"
#include "logtools/tool_error.h"

namespace monitor::logtools {
namespace {

// Draws one log as a PNG. main hands Plot to RunCommand; Plot collects the options, settles the
// names of log and picture, reads and filters the log, then gives gnuplot a script and data made
// from the same records. The option callback only fills local variables, so the output file name
// is settled after all options are known. A log with no record left ends in a ToolError instead of
// an empty picture.
constexpr std::string_view kCommand = "quillet-plot";

constexpr const char* kUsage =
    "Usage: quillet-plot [LOG] [-o PNG] [--size WxH] [--from UTC] [--to UTC] [--skip-holdover]\n"
    "Draws the EFC value and the 1PPS time interval of Quillet's log LOG (default z3801.log)\n"
    "or its record log (from --records) against UTC, with gnuplot, into the PNG file PNG\n"
    "(default: the log's name with .png in place of .log, in the working folder).\n"
    "\n"
    "  -o, --output PNG     the picture to write\n"
    "      --size WxH       its size in pixels (default 1200x800; 100 to 10000 each)\n"
    "      --from UTC       leave out the records before UTC (2026-12-21T17:40:03Z,\n"
    "                       2026-12-21 17:40, 2026-12-21 or 202612211740)\n"
    "      --to UTC         leave out the records from UTC on\n"
    "      --skip-holdover  leave out the readings taken in holdover (a record log's\n"
    "                       holdover readings tell them)\n"
    "  -h, --help        show this text and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Lines that are not complete records (UTC,EFC,PPS) are skipped and counted on standard\n"
    "error; the line of the graph breaks where one was skipped or records were left out.\n"
    "Exit status: 0 when the picture was written, 1 on failure, 2 for a bad command line;\n"
    "ended by SIGINT or SIGTERM, 130 or 143 with no picture.\n";

// Starts above the range of a char, so --size cannot be mistaken for a short option's letter. It
// must also differ from kFromOption, kToOption and kSkipHoldoverOption, since all of them reach
// the callback as the same int.
enum LongOnly { kSizeOption = 256 };

// Drops the folder, so the picture lands in the working folder: /data/z3801.log gives z3801.png.
// Another ending stays: run.txt gives run.txt.png.
std::string DefaultOutput(const std::string& logPath) {
  std::string name = std::filesystem::path(logPath).filename().string();
  if (name.ends_with(".log")) name.resize(name.size() - 4);
  // Reached for a path ending in a slash or a file called just ".log"; without it the picture
  // would be named ".png".
  if (name.empty()) name = "z3801";
  return name + ".png";
}

int Plot(int argc, char** argv) {
  static const option kLongOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"size", required_argument, nullptr, kSizeOption},
      {"from", required_argument, nullptr, kFromOption},
      {"to", required_argument, nullptr, kToOption},
      {"skip-holdover", no_argument, nullptr, kSkipHoldoverOption},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  std::string output;
  PlotSize size;
  RecordSelection selection;
  selection.runBreaksWhereLeftOut = true;
  bool help = false;
  bool version = false;
  const auto operands =
      ReadOptions(argc, argv, "o:hV", kLongOptions, [&](int option, const char* argument) {
        // The selection options are tried first; true means the option is used up, so the switch
        // sees just this command's own.
        if (TakeSelectionOption(option, argument, selection)) return;
        switch (option) {
          case 'o':
            output = argument;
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
  if (output.empty()) output = DefaultOutput(logPath);

  // Constructed before the log is read, so a failure in its constructor ends the command before
  // any parsing.
  PngOutput png(output);
  const SelectedLog selected = SelectRecords(ReadLogFile(logPath), selection);
  const LogContents& log = selected.log;
  const std::string skipped = LeftOutSummary(selected, selection);
  // Empty when nothing parsed or when the selection left everything out, so the message carries
  // the summary of what was left out.
  if (log.records.empty()) {
    throw ToolError(logPath,
                    std::string(log.format == LogFormat::kRecordLog ? "no 1PPS reading"
                                                                    : "no complete record line") +
                        " (" + skipped + ")");
  }
  std::fprintf(stderr, "%s: %s: %s, %s\n", kCommand.data(), logPath.c_str(),
               Plural(log.records.size(), "record", "records").c_str(), skipped.c_str());
  const std::string logName = std::filesystem::path(logPath).filename().string();
  RenderPng(LogPlotScript(log, logName, size), LogPlotData(log), png);
  return kExitSuccess;
}

}  // namespace
}  // namespace monitor::logtools

int main(int argc, char** argv) {
  using namespace monitor::logtools;
  // Plot catches nothing itself: its ToolError leaves through RunCommand, whose result becomes the
  // exit status.
  return RunCommand(kCommand, [&] { return Plot(argc, argv); });
}
