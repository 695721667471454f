// Running gnuplot: quoting of the data file's name (tried for real with a temporary folder whose
// name holds every character that means something to a shell or to gnuplot), the PNG it writes,
// its failures, a missing gnuplot, and the output file left alone when nothing was drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "logtools/gnuplot.h"
#include "logtools/tool_error.h"
#include "tests/logtools/scratch.h"

namespace monitor::logtools {
namespace {

using testing::PngSize;
using testing::ReadFile;
using testing::ScratchFolder;
using testing::WriteFile;

// Checks the quoting helpers and the size parser on plain strings, then has RenderPng draw through
// a PngOutput made just before it, so opening the output is a step that can fail on its own. The
// Render tests share a fixture with a scratch folder, and ScopedEnvironment points TMPDIR or PATH
// into it to choose where temporary data goes or where gnuplot is sought. The script below names
// no file: it plots the variable datafile, and its 320 by 200 size is what the PNG check expects.
constexpr const char* kPlotOfData =
    "set terminal png size 320,200\n"
    "plot datafile using 1:2 with lines\n";

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    // The value is copied before setenv runs, because the pointer that getenv returns may go stale
    // once the variable changes.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // A variable that did not exist before is removed again, not left behind as an empty string.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GnuplotQuoted, DoublesQuotesAndRefusesLineBreaks) {
  EXPECT_EQ(GnuplotQuoted("/tmp/data"), "'/tmp/data'");
  EXPECT_EQ(GnuplotQuoted("it's"), "'it''s'");
  // Here \\n is a backslash and the letter n, not a line break, so it passes. Only the single
  // quote is doubled within single quotes.
  EXPECT_EQ(GnuplotQuoted("a\"b\\n$c`"), "'a\"b\\n$c`'");
  EXPECT_THROW(GnuplotQuoted("a\nb"), ToolError);
  EXPECT_THROW(GnuplotQuoted("a\rb"), ToolError);
  // A label replaces control characters where a file name is refused: the line break and byte 7F
  // become question marks. Of the three closing quotes, two are the doubled quote and the last
  // ends the string.
  EXPECT_EQ(GnuplotLabel("log\nname\x7f'"), "'log?name?'''");
}

TEST(PlotSize, IsWidthByHeightInARange) {
  const auto size = ParsePlotSize("640x480");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->widthPixels, 640);
  EXPECT_EQ(size->heightPixels, 480);
  // Both limits belong to the range: 100 and 10000 pass here, while 99 and 10001 are refused
  // below.
  EXPECT_TRUE(ParsePlotSize("100x10000"));
  for (const char* bad : {"", "640", "640x", "x480", "99x480", "640x10001", "640X480", "-640x480",
                          "640x480x2", " 640x480", "640.0x480"}) {
    EXPECT_FALSE(ParsePlotSize(bad)) << bad;
  }
}

class Render : public ::testing::Test {
 protected:
  ScratchFolder folder_;
};

TEST_F(Render, WritesThePngThroughAQuotedDataFileName) {
  const std::string awkward = folder_ / "it's \"odd\" \\ $HOME `id` ; x";
  std::filesystem::create_directory(awkward);
  ScopedEnvironment tmpdir("TMPDIR", awkward);
  const std::string out = folder_ / "out.png";
  {
    // The inner block ends the life of the PngOutput before the file is read back.
    PngOutput png(out);
    RenderPng(kPlotOfData, "1 1\n2 4\n3 9\n", png);
  }
  EXPECT_EQ(PngSize(ReadFile(out)), std::make_pair(320u, 200u));
  EXPECT_TRUE(std::filesystem::is_empty(awkward)) << "the temporary folder stays behind";
}

TEST_F(Render, AFailedPlotNamesGnuplotsMessageAndLeavesTheOutputAlone) {
  const std::string existing = folder_ / "old.png";
  WriteFile(existing, "old picture");
  const std::string fresh = folder_ / "new.png";
  // One path holds a file already and the other does not: the first must keep its bytes and the
  // second must not come into being.
  for (const std::string& path : {existing, fresh}) {
    PngOutput png(path);
    try {
      RenderPng("plot datafile using 1:nosuchvariable\n", "1 1\n", png);
      // ADD_FAILURE records the failure and carries on, so a missing exception for the first path
      // does not hide the result for the second.
      ADD_FAILURE() << "no failure";
    } catch (const ToolError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("gnuplot: failed: ")) << e.what();
      EXPECT_NE(std::string(e.what()).find("nosuchvariable"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(ReadFile(existing), "old picture");
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST_F(Render, WithoutGnuplotSaysHowToInstallIt) {
  std::filesystem::create_directory(folder_ / "empty");
  // With an empty folder as the whole search path, no program can be found by name.
  ScopedEnvironment path("PATH", folder_ / "empty");
  PngOutput png(folder_ / "out.png");
  try {
    RenderPng(kPlotOfData, "1 1\n", png);
    ADD_FAILURE() << "no failure";
  } catch (const ToolError& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind("gnuplot: not found; install it with", 0), 0u)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("gnuplot-nox"), std::string::npos);
  }
}

TEST_F(Render, AnOutputThatCannotBeWrittenFailsBeforeAnyWork) {
  try {
    PngOutput png(folder_ / "no-folder/out.png");
    ADD_FAILURE() << "opened";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.what(), (folder_ / "no-folder/out.png") + ": No such file or directory");
  }
}

}  // namespace
}  // namespace monitor::logtools
