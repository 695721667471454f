// The log: its exact bytes for sequences of pieces, the moments of its write-outs (each line end,
// a full buffer, the close), and LogFile against a real file in a scratch working directory (an
// earlier file kept until the first write-out or appended to, a rotation followed, and the
// messages for a full disk, a read-only file, a lock held elsewhere and no descriptors left).
#include "quillet/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "tests/support/memory_log_sink.h"

namespace monitor {
namespace {

using testing::MemoryLogSink;

const std::string kHeaderLine = "UTC,EFC,PPS\r\n";
constexpr std::string_view kEnd = "<EndLogLine>";  // a script step that calls EndLogLine

// Runs a script of AppendLog texts (and kEnd for EndLogLine) on a fresh log, then closes it.
std::string Logged(const std::vector<std::string_view>& script) {
  MemoryLogSink sink;
  Log log(sink);
  log.CreateLog();
  for (const auto piece : script) {
    if (piece == kEnd) {
      log.EndLogLine();
    } else {
      log.AppendLog(piece);
    }
  }
  log.CloseLog();
  EXPECT_FALSE(sink.open);
  return sink.Contents();
}

struct Script {
  const char* legend;
  std::vector<std::string_view> pieces;
  std::string expected;  // after the header line
};

TEST(LogTest, PiecesAreConcatenatedInTheOrderWritten) {
  const std::string utc = "201207041530", efc = "+0012345", pps = "+2.50E-09";
  const std::vector<Script> scripts = {
      {"nothing after the header", {}, ""},
      {"a full record line",
       {utc, ",", efc, ",", pps, kEnd},
       "201207041530,+0012345,+2.50E-09\r\n"},
      {"no time-code reply", {efc, ",", pps, kEnd}, "+0012345,+2.50E-09\r\n"},
      {"no EFC reply", {utc, ",", pps, kEnd}, "201207041530,+2.50E-09\r\n"},
      {"no time-interval reply: the line runs on",
       {utc, ",", efc, ",", utc, ",", efc, ",", pps, kEnd},
       "201207041530,+0012345,201207041530,+0012345,+2.50E-09\r\n"},
      {"two EFC lines in one step",
       {utc, ",", efc, ",", "-0000001", ",", pps, kEnd},
       "201207041530,+0012345,-0000001,+2.50E-09\r\n"},
      {"empty replies at steps 4, 0 and 1", {"", ",", "", ",", kEnd}, ",,\r\n"},
      {"short fields are logged whole", {"20", ",", "+12", ",", "+1E-9", kEnd}, "20,+12,+1E-9\r\n"},
      {"ended after a time code", {utc, ","}, "201207041530,"},
      {"ended between EFC and PPS", {utc, ",", efc, ","}, "201207041530,+0012345,"},
      {"bytes 128 to 255 unchanged", {"\x80\xB0\xFF", ","}, "\x80\xB0\xFF,"},
  };
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.legend);
    EXPECT_EQ(Logged(s.pieces), kHeaderLine + s.expected);
  }
  EXPECT_EQ(std::string("201207041530,+0012345,+2.50E-09\r\n").size(), 33u);
}

TEST(LogTest, EachRecordLineGoesOutWhenItEndsAndNothingBefore) {
  const std::string utc = "201207041530", efc = "+0012345", pps = "+2.50E-09";
  const std::string line = utc + "," + efc + "," + pps + "\r\n";
  struct Case {
    const char* legend;
    std::vector<std::string_view> pieces;
    std::vector<std::string> blocksBeforeClose;  // each write-out, in order
    std::string atClose;                         // the write CloseLog adds, if any
  } cases[] = {
      {"the header alone", {}, {}, kHeaderLine},
      {"a line in progress", {utc, ",", efc, ","}, {}, kHeaderLine + utc + "," + efc + ","},
      {"one record line: the header goes with it",
       {utc, ",", efc, ",", pps, kEnd},
       {kHeaderLine + line},
       ""},
      {"two record lines, then a time code",
       {utc, ",", efc, ",", pps, kEnd, utc, ",", efc, ",", pps, kEnd, utc, ","},
       {kHeaderLine + line, line},
       utc + ","},
      {"an empty record line still ends", {kEnd}, {kHeaderLine + "\r\n"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    MemoryLogSink sink;
    Log log(sink);
    log.CreateLog();
    for (const auto piece : c.pieces) {
      const std::size_t before = sink.blocks.size();
      if (piece == kEnd) {
        log.EndLogLine();
        EXPECT_EQ(sink.blocks.size(), before + 1) << "a line end writes the buffer out";
      } else {
        log.AppendLog(piece);
        EXPECT_EQ(sink.blocks.size(), before) << "a piece alone writes nothing";
      }
    }
    EXPECT_EQ(sink.blocks, c.blocksBeforeClose);
    log.CloseLog();
    std::vector<std::string> all = c.blocksBeforeClose;
    if (!c.atClose.empty()) all.push_back(c.atClose);
    EXPECT_EQ(sink.blocks, all);
  }
}

TEST(LogTest, BlocksGoOutWhenThe513thByteArrives) {
  MemoryLogSink sink;
  Log log(sink);
  log.CreateLog();
  const std::string line = "201207041530,+0012345,+2.50E-09\r\n";
  std::string all = kHeaderLine;
  // 15 record lines fill 508 bytes; the 16th brings the 513th byte.
  for (int n = 0; n < 16; ++n) {
    for (char c : line) {
      log.AppendLog(std::string_view(&c, 1));
      all += c;
      ASSERT_EQ(sink.blocks.size(), all.size() <= Log::kBufferBytes ? 0u : 1u)
          << "after byte " << all.size();
    }
  }
  ASSERT_EQ(sink.blocks[0], all.substr(0, Log::kBufferBytes));
  EXPECT_EQ(sink.blocks[0].substr(0, 13), kHeaderLine);
  log.CloseLog();
  ASSERT_EQ(sink.blocks.size(), 2u);
  EXPECT_EQ(sink.blocks[1], all.substr(Log::kBufferBytes));
  EXPECT_EQ(sink.closeCount, 1);
}

TEST(LogTest, LongTextsSplitIntoWholeBlocks) {
  MemoryLogSink sink;
  Log log(sink);
  log.CreateLog();
  const std::string text(2 * Log::kBufferBytes - kHeaderLine.size(), 'x');
  log.AppendLog(text);  // fills exactly two blocks: only the first goes out yet
  ASSERT_EQ(sink.blocks.size(), 1u);
  log.EndLogLine();  // the second block goes out as the line end arrives, then the line end
  ASSERT_EQ(sink.blocks.size(), 3u);
  log.CloseLog();
  ASSERT_EQ(sink.blocks.size(), 3u);
  EXPECT_EQ(sink.blocks[1].size(), Log::kBufferBytes);
  EXPECT_EQ(sink.blocks[2], "\r\n");
  EXPECT_EQ(sink.Contents(), kHeaderLine + text + "\r\n");
}

TEST(LogTest, CloseLogOnlyActsOnAnOpenLog) {
  MemoryLogSink sink;
  Log log(sink);
  log.CloseLog();  // never opened
  EXPECT_EQ(sink.closeCount, 0);
  log.CreateLog();
  EXPECT_TRUE(log.IsOpen());
  log.CloseLog();
  log.CloseLog();
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(sink.closeCount, 1);
  EXPECT_EQ(sink.blocks, std::vector<std::string>{kHeaderLine});
}

// A sink whose disk fills up: the fatal report's CloseLog must not try the failed write again.
class FullSink : public MemoryLogSink {
 public:
  void Write(std::string_view) override {
    ++writes;
    throw FatalError(message::kDiskFull);
  }
  int writes = 0;
};

TEST(LogTest, AFailedWriteOutClosesTheLog) {
  FullSink sink;
  Log log(sink);
  log.CreateLog();
  log.AppendLog(std::string(Log::kBufferBytes - kHeaderLine.size(), 'x'));
  try {
    log.AppendLog("y");
    FAIL() << "no error";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.Message(), message::kDiskFull);
  }
  EXPECT_FALSE(log.IsOpen());
  EXPECT_FALSE(sink.open);
  log.CloseLog();
  EXPECT_EQ(sink.writes, 1);
}

// ---------------------------------------------------------------------------------------------
// LogFile in a scratch working directory.

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "logtest.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  static std::string OnDisk() {
    std::ifstream in(std::string(kLogFileName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void PutOnDisk(const std::string& bytes) {
    std::ofstream(std::string(kLogFileName), std::ios::binary) << bytes;
  }

  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

// The message of the FatalError that `action` throws, or "" when it throws none.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FatalError& e) {
    return std::string(e.Message());
  }
  return "";
}

// "message / detail" of the FatalError that `action` throws, or "" when it throws none.
std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FatalError& e) {
    return std::string(e.Message()) + " / " + e.Detail();
  }
  return "";
}

TEST_F(LogFileTest, AnEarlierFileStaysUntilTheFirstBlock) {
  const std::string old(700, 'o');
  PutOnDisk(old);
  LogFile file;
  Log log(file);
  log.CreateLog();
  const std::string text(Log::kBufferBytes - kHeaderLine.size(), 'a');
  log.AppendLog(text);
  EXPECT_EQ(OnDisk(), old);
  log.AppendLog("b");  // the 513th byte
  EXPECT_EQ(OnDisk(), kHeaderLine + text);
  log.CloseLog();
  EXPECT_EQ(OnDisk(), kHeaderLine + text + "b");
}

TEST_F(LogFileTest, AnEarlierFileStaysUntilTheFirstRecordLineEnds) {
  const std::string old = "UTC,EFC,PPS\r\nan earlier run\r\n";
  PutOnDisk(old);
  LogFile file;
  Log log(file);
  log.CreateLog();
  log.AppendLog("201207041530,+0012345,+2.50E-09");
  EXPECT_EQ(OnDisk(), old);
  log.EndLogLine();
  EXPECT_EQ(OnDisk(), kHeaderLine + "201207041530,+0012345,+2.50E-09\r\n");
  log.AppendLog("201207041531,");
  log.EndLogLine();
  EXPECT_EQ(OnDisk(), kHeaderLine + "201207041530,+0012345,+2.50E-09\r\n201207041531,\r\n");
  log.CloseLog();
}

TEST_F(LogFileTest, ANewFileIsCreatedEmptyAndFilledAtClose) {
  LogFile file;
  Log log(file);
  log.CreateLog();
  EXPECT_TRUE(std::filesystem::exists(std::string(kLogFileName)));
  EXPECT_EQ(OnDisk(), "");
  log.AppendLog("201207041530,");
  log.CloseLog();
  EXPECT_EQ(OnDisk(), kHeaderLine + "201207041530,");
}

// A run that ends before its first record line (ESC, a stop, a failure in the first poll
// rotation) gives up what it buffered rather than cut the earlier records.
TEST_F(LogFileTest, ARunWithNoRecordLineLeavesAnEarlierFileAsItWas) {
  const std::string old = "UTC,EFC,PPS\r\n201207041530,+0012345,+2.50E-09\r\n";
  for (const char* partial : {"", "201207041531,+00123"}) {
    SCOPED_TRACE(partial);
    PutOnDisk(old);
    LogFile file;
    Log log(file);
    log.CreateLog();
    log.AppendLog(partial);
    log.CloseLog();
    EXPECT_EQ(OnDisk(), old);
  }
}

// Record line n (without its line end), and its logging.
std::string RecordLine(int n) {
  return "20120704153" + std::to_string(n) + ",+0012345,+2.50E-09";
}

void LogLine(Log& log, int n) {
  log.AppendLog(RecordLine(n));
  log.EndLogLine();
}

TEST_F(LogFileTest, AppendingKeepsTheEarlierFileAndMarksTheRunWithAHeader) {
  struct Case {
    const char* legend;
    std::string earlier;
    std::string between;  // what comes between the earlier bytes and this run's header
  };
  const std::vector<Case> cases = {
      {"no earlier file", "", ""},
      {"ended with a record line", kHeaderLine + RecordLine(0) + "\r\n", ""},
      // a run that ended in the middle of a line (ESC between two readings) wrote it at close
      {"ended inside a line", kHeaderLine + "201207041530,+00", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::filesystem::remove(std::string(kLogFileName));
    if (!c.earlier.empty()) PutOnDisk(c.earlier);
    LogFile file(EarlierLog::kAppend);
    Log log(file);
    log.CreateLog();
    log.CloseLog();  // a run with no record line leaves an earlier file as it was
    EXPECT_EQ(OnDisk(), c.earlier.empty() ? kHeaderLine : c.earlier);
    log.CreateLog();
    LogLine(log, 1);
    log.CloseLog();
    const std::string firstRun = c.earlier.empty() ? kHeaderLine : c.earlier + c.between;
    EXPECT_EQ(OnDisk(), firstRun + kHeaderLine + RecordLine(1) + "\r\n");
  }
}

// logrotate's ways: the file moved away (a new one created by it or not), removed, or copied and
// cut to length 0 in place. Each record line lands in exactly one file, none twice, no NUL.
TEST_F(LogFileTest, ARotationIsFollowedAtTheNextRecordLine) {
  enum class Rotation { kMoved, kMovedAndCreated, kRemoved, kCopiedAndCut };
  const std::string line0 = RecordLine(0) + "\r\n", line1 = RecordLine(1) + "\r\n";
  for (const Rotation rotation : {Rotation::kMoved, Rotation::kMovedAndCreated, Rotation::kRemoved,
                                  Rotation::kCopiedAndCut}) {
    SCOPED_TRACE(static_cast<int>(rotation));
    std::filesystem::remove("z3801.log.1");
    for (const EarlierLog earlier : {EarlierLog::kReplace, EarlierLog::kAppend}) {
      std::filesystem::remove(std::string(kLogFileName));
      LogFile file(earlier);
      Log log(file);
      log.CreateLog();
      LogLine(log, 0);
      switch (rotation) {
        case Rotation::kMoved:
          std::filesystem::rename(std::string(kLogFileName), "z3801.log.1");
          break;
        case Rotation::kMovedAndCreated:
          std::filesystem::rename(std::string(kLogFileName), "z3801.log.1");
          PutOnDisk("");
          break;
        case Rotation::kRemoved:
          std::filesystem::remove(std::string(kLogFileName));
          break;
        case Rotation::kCopiedAndCut:
          std::filesystem::copy_file(std::string(kLogFileName), "z3801.log.1",
                                     std::filesystem::copy_options::overwrite_existing);
          std::filesystem::resize_file(std::string(kLogFileName), 0);
          break;
      }
      LogLine(log, 1);
      log.CloseLog();
      if (rotation != Rotation::kRemoved) {
        std::ifstream in("z3801.log.1", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kHeaderLine + line0);
      }
      // A copy cut in place keeps the open file, so no header is written again there.
      EXPECT_EQ(OnDisk(), (rotation == Rotation::kCopiedAndCut ? "" : kHeaderLine) + line1);
    }
  }
}

TEST_F(LogFileTest, AFileTakenAfterARotationIsLockedAgain) {
  LogFile file;
  Log log(file);
  log.CreateLog();
  LogLine(log, 0);
  std::filesystem::rename(std::string(kLogFileName), "z3801.log.1");
  LogLine(log, 1);
  const int other = ::open(std::string(kLogFileName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  const int moved = ::open("z3801.log.1", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(moved, 0);
  EXPECT_EQ(::flock(moved, LOCK_EX | LOCK_NB), 0);  // the moved file is let go
  ::close(moved);
  log.CloseLog();
}

TEST_F(LogFileTest, AFullDiskEndsWithDiskFull) {
  std::filesystem::create_symlink("/dev/full", std::string(kLogFileName));
  // Other programs (another test running now) may hold /dev/full: a shared device is not locked.
  const int other = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  LogFile file;
  Log log(file);
  log.CreateLog();
  EXPECT_EQ(FailureOf([&] { log.CloseLog(); }), "Disk full / z3801.log: No space left on device");
  EXPECT_EQ(MessageOf([&] { log.CloseLog(); }), "");
  ::close(other);
}

TEST_F(LogFileTest, ADirectoryInThePlaceOfTheFileIsAnAccessError) {
  std::filesystem::create_directory(std::string(kLogFileName));
  LogFile file;
  EXPECT_EQ(FailureOf([&] { file.Open(); }), "Path/File access error / z3801.log: Is a directory");
}

TEST_F(LogFileTest, AFileLockedElsewhereIsPermissionDenied) {
  PutOnDisk("old");
  // flock locks belong to an open file description, so this one conflicts with LogFile's as
  // another program's would.
  const int other = ::open(std::string(kLogFileName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  LogFile file;
  Log log(file);
  EXPECT_EQ(FailureOf([&] { log.CreateLog(); }),
            "Permission denied / z3801.log: locked by another program");
  EXPECT_FALSE(log.IsOpen());
  ::close(other);
  EXPECT_EQ(OnDisk(), "old");
}

TEST_F(LogFileTest, TheLockIsHeldWhileOpen) {
  LogFile file;
  file.Open();
  const int other = ::open(std::string(kLogFileName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  file.Close();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

// Runs `child` in a forked process and returns its exit status; 77 means "cannot test here".
int InChild(const std::function<int()>& child) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

constexpr int kCannotTest = 77;

// 0 when opening the log fails with `expected` ("message / detail"), 1 for another failure, 2
// for none.
int OpenExpecting(std::string_view expected) {
  LogFile file;
  const std::string got = FailureOf([&] { file.Open(); });
  return got == expected ? 0 : (got.empty() ? 2 : 1);
}

TEST_F(LogFileTest, AReadOnlyFileIsAnAccessError) {
  PutOnDisk("old");
  std::filesystem::permissions(std::string(kLogFileName), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::group_read |
                                                              std::filesystem::perms::others_read);
  ::chmod(dir_.c_str(), 0755);
  const int result = InChild([] {
    // The superuser may write any file: test as an ordinary user.
    if (::geteuid() == 0 && ::setuid(65534) != 0) return kCannotTest;
    return OpenExpecting("Path/File access error / z3801.log: Permission denied");
  });
  if (result == kCannotTest) GTEST_SKIP() << "cannot become an ordinary user";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(OnDisk(), "old");
}

TEST_F(LogFileTest, NoDescriptorLeftIsTooManyFiles) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks need descriptors (a pipe to probe memory), so with none left they
  // report errors of their own.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  const int result = InChild([] {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return kCannotTest;
    return OpenExpecting("Too many files / z3801.log: Too many open files");
  });
  if (result == kCannotTest) GTEST_SKIP() << "cannot lower the descriptor limit";
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace monitor
