// quillet-plot: the whole of Quillet's log as a PNG of the EFC value and the 1PPS time interval
// against UTC, drawn by gnuplot.
#include <cstdio>
#include <filesystem>
#include <string>

#include "logtools/command_line.h"
#include "logtools/gnuplot.h"
#include "logtools/log_plot.h"
#include "logtools/log_reader.h"
#include "logtools/tool_error.h"

namespace monitor::logtools {
namespace {

constexpr std::string_view kCommand = "quillet-plot";

constexpr const char* kUsage =
    "Usage: quillet-plot [LOG] [-o PNG] [--size WxH]\n"
    "Draws the EFC value and the 1PPS time interval of Quillet's log LOG (default z3801.log)\n"
    "against UTC, with gnuplot, into the PNG file PNG (default: the log's name with .png in\n"
    "place of .log, in the working folder).\n"
    "\n"
    "  -o, --output PNG  the picture to write\n"
    "      --size WxH    its size in pixels (default 1200x800; 100 to 10000 each)\n"
    "  -h, --help        show this text and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Lines that are not complete records (UTC,EFC,PPS) are skipped and counted on standard\n"
    "error; the line of the graph breaks where one was skipped.\n"
    "Exit status: 0 when the picture was written, 1 on failure, 2 for a bad command line.\n";

enum LongOnly { kSizeOption = 256 };

std::string DefaultOutput(const std::string& logPath) {
  std::string name = std::filesystem::path(logPath).filename().string();
  if (name.ends_with(".log")) name.resize(name.size() - 4);
  if (name.empty()) name = "z3801";
  return name + ".png";
}

int Plot(int argc, char** argv) {
  static const option kLongOptions[] = {{"output", required_argument, nullptr, 'o'},
                                        {"size", required_argument, nullptr, kSizeOption},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  std::string output;
  PlotSize size;
  bool help = false;
  bool version = false;
  const auto operands =
      ReadOptions(argc, argv, "o:hV", kLongOptions, [&](int option, const char* argument) {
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

  PngOutput png(output);
  const LogContents log = ReadLogFile(logPath);
  const std::string skipped = Plural(log.skippedLines, "line skipped", "lines skipped");
  if (log.records.empty()) throw ToolError(logPath, "no complete record line (" + skipped + ")");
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
  return RunCommand(kCommand, [&] { return Plot(argc, argv); });
}
