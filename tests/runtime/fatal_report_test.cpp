// The fatal error report: its console text, the closing of files and display, the report drawn on
// the surface, and the key wait on a terminal (a pseudo-terminal in a child process).
#include "runtime/fatal_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "tests/support/output_capture.h"
#include "tests/support/screen_reader.h"

namespace monitor {
namespace {

// Only what the report touches of the host.
struct FakeDisplayHost : DisplayHost {
  void Open() override {}
  void Close(bool clearConsole) override {
    ++closeCount;
    closedWithConsoleClear = clearConsole;
  }
  void ClearConsole() override { ++consoleClears; }
  std::string ReadKey() override { return ""; }
  void Bell() override {}
  int closeCount = 0;
  bool closedWithConsoleClear = false;
  int consoleClears = 0;
};

using testing::CapturingStderr;
using testing::CapturingStdout;

TEST(ReportFatalError, WritesOneLineWithPaddedModuleNameAndAddress) {
  struct Case {
    std::string_view module;
    std::string_view message;
    std::string expectedStart;
  } cases[] = {
      {"Quillet", message::kDeviceUnavailable,
       "\nDevice unavailable in module Quillet  at address "},
      {"Tessel", message::kIllegalFunctionCall,
       "\nIllegal function call in module Tessel   at address "},
      {"Quillet", "Something else", "\nSomething else in module Quillet  at address "},
  };
  std::string firstAddress;
  for (const Case& c : cases) {
    FatalReportContext context{c.module, nullptr, nullptr, nullptr};
    std::string out = CapturingStdout([&] { ReportFatalError(c.message, "", context); });
    ASSERT_EQ(out.substr(0, c.expectedStart.size()), c.expectedStart) << out;
    std::string rest = out.substr(c.expectedStart.size());
    EXPECT_TRUE(std::regex_match(rest, std::regex("[0-9A-F]{4}:[0-9A-F]{4}\n"))) << rest;
    if (firstAddress.empty()) {
      firstAddress = rest;
    } else {
      EXPECT_NE(rest, firstAddress);
    }  // the location tells failures apart
  }
}

TEST(ReportFatalError, ClosesFilesThenDisplayAndLeavesTheReportOnTheSurface) {
  FakeDisplayHost host;
  DisplaySurface surface(host);
  surface.OpenDisplay();
  surface.MoveCursor(3, 5);
  surface.WriteText("busy");  // text colour 15: the report must not take it
  int closes = 0;
  bool displayOpenWhenFilesClosed = false;
  FatalReportContext context{"Quillet", &surface,
                             [&] {
                               ++closes;
                               displayOpenWhenFilesClosed = surface.IsOpen();
                             },
                             nullptr};
  std::string out =
      CapturingStdout([&] { ReportFatalError(message::kDeviceIoError, "", context); });

  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(displayOpenWhenFilesClosed);
  EXPECT_FALSE(surface.IsOpen());
  EXPECT_EQ(host.closeCount, 1);
  EXPECT_FALSE(host.closedWithConsoleClear);  // the report stays readable
  EXPECT_EQ(host.consoleClears, 0);

  // The box in the middle of the screen holds the report line, in one colour that is not the
  // program's text colour; row 3 still shows "busy".
  const std::string line = out.substr(1, out.size() - 2);
  const int length = static_cast<int>(line.size());
  int row = 1;
  while (row < kTextRows && testing::RowText(surface, row, 3, length) != line)
    ++row;
  ASSERT_EQ(testing::RowText(surface, row, 3, length), line);
  EXPECT_GT(row, 10);
  EXPECT_LT(row, 20);
  const int ink = testing::CellInkColour(surface, row, 3);
  EXPECT_NE(ink, 15);
  for (int column = 3; column < 3 + length; ++column) {
    const int cellInk = testing::CellInkColour(surface, row, column);
    EXPECT_TRUE(cellInk == ink || (cellInk == -1 && line[column - 3] == ' ')) << column;
  }
  EXPECT_EQ(testing::RowText(surface, 3, 5, 4), "busy");
  EXPECT_EQ(testing::CellInkColour(surface, 3, 5), 15);
}

TEST(ReportFatalError, ASecondFailureWhileClosingFilesDoesNotStopTheReport) {
  FakeDisplayHost host;
  DisplaySurface surface(host);
  surface.OpenDisplay();
  FatalReportContext context{"Quillet", &surface, [] { throw FatalError(message::kDiskFull); },
                             nullptr};
  std::string out = CapturingStdout([&] { ReportFatalError(message::kOverflow, "", context); });
  EXPECT_EQ(out.find("Disk full"), std::string::npos);
  EXPECT_EQ(out.rfind("\nOverflow in module Quillet  at address ", 0), 0u) << out;
  EXPECT_EQ(host.closeCount, 1);
}

// The key wait needs standard input and output on a terminal: a child process gets a
// pseudo-terminal as both, with "zz" typed ahead before the report starts.
struct KeyWaitRun {
  std::string output;
  int exitCode = -1;
  bool exitedBeforeKey = false;
};

// In the child: window keys come from a script; "" is no key at that call.
// With stopInWait, the stop descriptor becomes readable where terminalKey would be typed.
KeyWaitRun RunKeyWaitChild(std::deque<std::string> windowKeys, const std::string& terminalKey,
                           bool stopInWait = false) {
  int master = -1;
  int slave = -1;
  KeyWaitRun run;
  int stop[2];
  EXPECT_EQ(pipe(stop), 0);
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(write(master, "zz", 2), 2);
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(master);
    setsid();
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    close(stop[1]);
    FatalReportContext context{"Tessel", nullptr, [] {},
                               [&] {
                                 if (windowKeys.empty()) return std::string();
                                 std::string key = windowKeys.front();
                                 windowKeys.pop_front();
                                 return key;
                               },
                               stop[0]};
    ReportFatalError(message::kFileNotFound, "", context);
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    bool restored = after.c_lflag == before.c_lflag;
    _exit(!restored ? 3 : !windowKeys.empty() ? 4 : 0);
  }
  close(slave);
  close(stop[0]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto readSome = [&](int milliseconds) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, milliseconds) > 0) {
      char buffer[512];
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) run.output.append(buffer, static_cast<std::size_t>(got));
    }
  };
  while (run.output.find("Hit any key to return to system") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    readSome(50);
  }
  int status = 0;
  if (!terminalKey.empty() || stopInWait) {
    // Long enough for the pause, the flush and the typed-ahead "zz" to have ended a faulty wait.
    auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < settle)
      readSome(50);
    run.exitedBeforeKey = waitpid(child, &status, WNOHANG) == child;
    if (!run.exitedBeforeKey && stopInWait) {
      EXPECT_EQ(write(stop[1], "s", 1), 1);
    } else if (!run.exitedBeforeKey) {
      EXPECT_EQ(write(master, terminalKey.data(), terminalKey.size()),
                static_cast<ssize_t>(terminalKey.size()));
    }
  }
  if (!run.exitedBeforeKey) {
    while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
      readSome(20);
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
  }
  // What the child wrote last reaches the master side a moment after it ended, later still on a
  // loaded machine: read until the far side reports its end or stays quiet for a while.
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) break;
    char buffer[512];
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  close(stop[1]);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ReportFatalError, OnATerminalWaitsForOneFreshKeyNotEchoed) {
  KeyWaitRun run = RunKeyWaitChild({}, "k");
  EXPECT_FALSE(run.exitedBeforeKey) << "typed-ahead keys ended the wait";
  EXPECT_EQ(run.exitCode, 0) << "3: terminal settings not restored";
  // The terminal turns each line end into CR LF.
  const std::string report = "\r\nFile not found in module Tessel   at address ";
  std::size_t at = run.output.find(report);
  ASSERT_NE(at, std::string::npos) << run.output;
  std::string after = run.output.substr(at + report.size());
  EXPECT_TRUE(std::regex_match(
      after, std::regex("[0-9A-F]{4}:[0-9A-F]{4}\r\n\r\nHit any key to return to system\r\n")))
      << after;
}

TEST(ReportFatalError, AKeyInTheWindowEndsTheWaitToo) {
  // "a" and "b" were typed ahead in the window and are thrown away; "q" comes during the wait.
  KeyWaitRun run = RunKeyWaitChild({"a", "b", "", "", "", "q"}, "");
  EXPECT_EQ(run.exitCode, 0) << "4: not every window key was read";
  EXPECT_NE(run.output.find("Hit any key to return to system\r\n"), std::string::npos);
}

}  // namespace
}  // namespace monitor

namespace monitor {
namespace {

TEST(ReportFatalError, AStopSignalEndsTheKeyWait) {
  KeyWaitRun run = RunKeyWaitChild({}, "", true);
  EXPECT_FALSE(run.exitedBeforeKey) << "the wait ended by itself";
  EXPECT_EQ(run.exitCode, 0) << "3: terminal settings not restored";
  EXPECT_NE(run.output.find("Hit any key to return to system\r\n"), std::string::npos);
}

// On a terminal nobody reads (its queue full: a stalled SSH link, a paused pane) the report gives
// up what cannot go, and the program can end.
TEST(ReportFatalError, NeverWaitsWithoutEndOnATerminalNobodyReads) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(master);
    if (login_tty(slave) != 0) _exit(2);
    const int fill = open(ttyname(STDOUT_FILENO), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    // The kernel moves queued bytes on to the reading side's buffer a moment later: fill until
    // no room comes back.
    const std::string block(4096, '.');
    for (int round = 0; round < 10; ++round) {
      while (write(fill, block.data(), block.size()) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int stop[2];
    if (pipe(stop) != 0 || write(stop[1], "s", 1) != 1) _exit(2);  // a stop came: no key wait
    ReportFatalError(message::kFileNotFound, "Z3815A.SET: No such file or directory",
                     {"Tessel", nullptr, {}, {}, stop[0]});
    _exit(0);
  }
  close(slave);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the report waited on a terminal nobody reads";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ReportFatalError, TheDetailGoesToStandardErrorAfterTheReportLine) {
  struct Case {
    std::string_view module;
    std::string_view detail;
    std::string expected;
  } cases[] = {
      {"Quillet", "z3801.log: Read-only file system",
       "quillet: z3801.log: Read-only file system\n"},
      {"Tessel", "COM1 -> /dev/pts/9: No such file or directory",
       "tessel: COM1 -> /dev/pts/9: No such file or directory\n"},
      {"Tessel", "", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    const std::string err = CapturingStderr([&] {
      out = CapturingStdout([&] {
        ReportFatalError(message::kPathFileAccessError, c.detail, {c.module, nullptr, {}, {}});
      });
    });
    EXPECT_EQ(err, c.expected);
    // The report line itself is the same with or without a detail.
    if (!c.detail.empty()) {
      EXPECT_EQ(out.find(c.detail), std::string::npos) << out;
    }
    EXPECT_EQ(out.rfind("\nPath/File access error in module ", 0), 0u) << out;
  }
}

}  // namespace
}  // namespace monitor
