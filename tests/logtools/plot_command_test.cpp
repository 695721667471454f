// quillet-plot as a user runs it: a small log with known good and bad lines gives a PNG of the
// asked size and the skipped count; every failure names its file and sets the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/logtools/scratch.h"

namespace monitor::logtools {
namespace {

using testing::Outcome;
using testing::PngSize;
using testing::ReadFile;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteFile;

// Three records and three lines that are not: a run-on line, bytes 128-255, a partial line.
constexpr const char* kSmallLog =
    "UTC,EFC,PPS\r\n"
    "201207041530,+0012345,+2.500E-09\r\n"
    "201207041530,+0012346,201207041531,+0012347,-1.250E-09\r\n"
    "201207041531,+0012348,-1.000E-09\r\n"
    "2012\xE9\xFF"
    "041532,+0012349,+3.000E-09\r\n"
    "201207041532,+0012350,+4.000E-09\r\n"
    "201207041533,+001";

// Runs the program with the scratch folder as its working directory, so relative names in args and
// the default file names resolve there.
Outcome Plot(const ScratchFolder& folder, const std::vector<std::string>& args) {
  return RunProgram("quillet-plot", args, folder.path());
}

TEST(PlotCommand, DrawsTheLogAndCountsTheSkippedLines) {
  ScratchFolder folder;
  WriteFile(folder / "z3801.log", kSmallLog);
  // Without arguments the program reads z3801.log in the working directory and names the picture
  // after it.
  const Outcome plain = Plot(folder, {});
  EXPECT_EQ(plain.status, 0) << plain.err;
  // The whole of standard error is compared, so a successful run may print this one line and
  // nothing more.
  EXPECT_EQ(plain.err, "quillet-plot: z3801.log: 3 records, 3 lines skipped\n");
  EXPECT_EQ(PngSize(ReadFile(folder / "z3801.png")), std::make_pair(1200u, 800u));

  std::filesystem::create_directory(folder.path() / "logs");
  // Moving the log into a subfolder separates the log's place from the picture's.
  std::filesystem::rename(folder / "z3801.log", folder / "logs/week 12.log");
  const Outcome sized = Plot(folder, {"logs/week 12.log", "--size", "640x360"});
  EXPECT_EQ(sized.status, 0) << sized.err;
  // The picture lands in the working directory, not beside the log. It keeps the log's name, space
  // included, with .png in place of .log.
  EXPECT_EQ(PngSize(ReadFile(folder / "week 12.png")), std::make_pair(640u, 360u));
  // The option comes before the log here and after it above, so both orders must work.
  const Outcome named = Plot(folder, {"-o", "pictures.png", "logs/week 12.log"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(PngSize(ReadFile(folder / "pictures.png")), std::make_pair(1200u, 800u));
}

TEST(PlotCommand, FailuresNameTheFileAndReason) {
  ScratchFolder folder;
  // The first line after the header lacks its time code and the second holds no field at all. The
  // header is not counted, which gives the two skipped lines expected below.
  WriteFile(folder / "garbled.log", "UTC,EFC,PPS\r\n+0012345,+2.50E-09\r\n\xFF\xFE\r\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Status 1 stands for a file that could not be used, 2 for a wrong command line. The third case
  // has two faults, a log without records and an output that cannot be opened; the output's
  // message must win, so it has to be opened before the lack of records is reported.
  const Case cases[] = {
      {{}, 1, "quillet-plot: z3801.log: No such file or directory\n"},
      {{"garbled.log"},
       1,
       "quillet-plot: garbled.log: no complete record line (2 lines skipped)\n"},
      {{"garbled.log", "-o", "none/x.png"},
       1,
       "quillet-plot: none/x.png: No such file or directory\n"},
      {{"--bogus"}, 2, "quillet-plot: unknown option '--bogus'\n"},
      {{"-x"}, 2, "quillet-plot: unknown option '-x'\n"},
      {{"-o"}, 2, "quillet-plot: option '-o' needs an argument\n"},
      {{"--size", "64x48"},
       2,
       "quillet-plot: --size wants WIDTHxHEIGHT in pixels, 100 to 10000 each, not '64x48'\n"},
      {{"a.log", "b.log"}, 2, "quillet-plot: one log at most, not 2\n"}};
  for (const Case& c : cases) {
    const Outcome outcome = Plot(folder, c.args);
    EXPECT_EQ(outcome.status, c.status) << c.err;
    // Only the start is compared, because usage errors go on with the hint checked below.
    EXPECT_EQ(outcome.err.substr(0, c.err.size()), c.err);
    if (c.status == 2) {
      EXPECT_NE(outcome.err.find("Try 'quillet-plot --help'"), std::string::npos);
    }
  }
  // A failed run leaves no picture behind.
  EXPECT_FALSE(std::filesystem::exists(folder / "z3801.png"));
  // This log could be read and failed only for want of records, so the default output was already
  // chosen when the run ended.
  EXPECT_FALSE(std::filesystem::exists(folder / "garbled.png"));
}

TEST(PlotCommand, HelpAndVersion) {
  ScratchFolder folder;
  const Outcome help = Plot(folder, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: quillet-plot [LOG] [-o PNG]", 0), 0u) << help.out;
  const Outcome version = Plot(folder, {"--version"});
  EXPECT_EQ(version.status, 0);
  // Only the name and the space are fixed, so the test holds for whatever version text follows.
  EXPECT_EQ(version.out.rfind("quillet-plot ", 0), 0u);
}

}  // namespace
}  // namespace monitor::logtools
