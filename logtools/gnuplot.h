// gnuplot as the plotting engine of the log commands. The data goes to a file in a private
// temporary folder, the script reaches gnuplot on its standard input and the PNG comes back on
// its standard output; gnuplot runs by fork and exec with no shell and no file name on its
// command line, and the one path in the script (the data file's) is quoted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace monitor::logtools {

// The gnuplot variable that holds the data file's name while a script runs.
inline constexpr std::string_view kDataFileVariable = "datafile";

struct PlotSize {
  int widthPixels = 1200;
  int heightPixels = 800;
};

// "WxH", each 100 to 10000 pixels; nullopt for anything else.
std::optional<PlotSize> ParsePlotSize(std::string_view text);

// text as a gnuplot single-quoted string, in which nothing is an escape and a quote is written
// twice. A line break would end the command whatever the quotes, so it throws ToolError.
std::string GnuplotQuoted(std::string_view text);

// Text for a title or label: control characters become '?', then quoted as above.
std::string GnuplotLabel(std::string_view text);

// The PNG file the user asked for, opened (created when missing) before any work is done, so that
// a folder that cannot be written fails at once; it is filled only by Commit. A file that this
// object created is removed again when nothing was committed.
class PngOutput {
 public:
  explicit PngOutput(std::string path);  // ToolError "<path>: <reason>"
  ~PngOutput();
  PngOutput(const PngOutput&) = delete;
  PngOutput& operator=(const PngOutput&) = delete;

  const std::string& path() const { return path_; }
  void Commit(std::string_view pngBytes);

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
};

// Runs "gnuplot -d" (no start-up files) on script, with the variable datafile naming a private
// file that holds data, and commits the PNG it writes to output. ToolError on every failure,
// "gnuplot: ..." for gnuplot's own (missing, failed, no PNG).
void RenderPng(std::string_view script, std::string_view data, PngOutput& output);

}  // namespace monitor::logtools
