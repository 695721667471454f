// A stop signal while a log command waits on a pipe or a FIFO for the rest of the log ends it at
// once by that signal (status 130 for SIGINT, 143 for SIGTERM), with no table and no picture.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/logtools/scratch.h"

namespace monitor::logtools {
namespace {

using testing::Outcome;
using testing::ScratchFolder;
using testing::StartProgram;
using testing::WaitForProgram;

constexpr const char* kSomeRecords =
    "UTC,EFC,PPS\r\n"
    "201207041530,+12345,+1.000E-09\r\n"
    "201207041530,+12345,-2.000E-09\r\n"
    "201207041531,+12345,+3.000E-09\r\n"
    "201207041531,+12345,+0.500E-09\r\n";

TEST(StopSignal, EndsTheReadingOfAFifoByThatSignalWithNoOutput) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int signal;
  };
  const Case cases[] = {{"quillet-stats", {"--tau0", "6", "fifo.log"}, SIGINT},
                        {"quillet-stats", {"--tau0", "6", "--plot", "a.png", "fifo.log"}, SIGTERM},
                        {"quillet-plot", {"fifo.log", "-o", "b.png"}, SIGINT},
                        {"quillet-plot", {"fifo.log", "-o", "b.png"}, SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + strsignal(c.signal));
    ScratchFolder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo.log").c_str(), 0600), 0);
    const pid_t child = StartProgram(c.program, c.args, folder.path());
    // The writer's open waits for the reader's; the records written, the reader waits for more.
    const int writer = ::open((folder / "fifo.log").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string records = kSomeRecords;
    ASSERT_EQ(::write(writer, records.data(), records.size()),
              static_cast<ssize_t>(records.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(child, c.signal);
    // A reader that ignored the signal would finish at the end of the file, with a table.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(writer);
    const Outcome outcome = WaitForProgram(child, folder.path());
    EXPECT_EQ(outcome.status, 128 + c.signal) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(std::filesystem::exists(folder / "a.png"));
    EXPECT_FALSE(std::filesystem::exists(folder / "b.png"));
  }
}

}  // namespace
}  // namespace monitor::logtools
