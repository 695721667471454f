// The event program's runner against real children: every event in order with its variables, the
// program's output on standard error, a program that blocks (the loop does not wait; the queue
// holds the rest; an overflow is told), one that is missing or fails, and the ending's bounded
// wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "quillet/event_runner.h"
#include "tests/link/scratch_directory.h"
#include "tests/support/output_capture.h"

namespace monitor {
namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// Runs shell scripts as the event program and checks what they leave behind. A test writes a
// script, fires events at an EventRunner in an inner scope, and lets the runner's destructor
// finish or give up on the queue. Only then does it read the scripts' files and the runner's
// notices, which arrive through a pipe. That order matters: before the runner has ended, files may
// be incomplete, and the pipe reaches its end only when no write end is open.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls for up to 1000 x 10 ms, about 10 seconds. The ASSERT leaves only this helper, so a test
// goes on after a timeout with the failure recorded.
void WaitForFile(const std::string& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
}

class EventRunnerTest : public ::testing::Test {
 protected:
  // Close-on-exec keeps the write end out of the started programs. A child that outlives its
  // runner would otherwise hold the pipe open, and Notices would wait for it.
  void SetUp() override { ASSERT_EQ(::pipe2(notices, O_CLOEXEC), 0); }
  // Closes the read end only, as Notices closes the write end. The check covers a SetUp whose
  // pipe2 failed and left -1.
  void TearDown() override {
    if (notices[0] >= 0) ::close(notices[0]);
  }
  // A program in the scratch folder: a shell script, as a user's own would often be.
  std::string Program(const std::string& name, const std::string& body) {
    const std::string path = (scratch.path() / name).string();
    // The temporary stream is closed at the end of this statement. That has to come before the
    // script is run, because Linux can refuse to execute a file still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  EventRunnerSetup Setup(const std::string& program, std::size_t queueLimit = 64) {
    EventRunnerSetup setup{program};
    setup.queueLimit = queueLimit;
    // The runner writes its notices here, so call Setup after any new pipe has been made.
    setup.noticeFd = notices[1];
    return setup;
  }
  // What the runner said, once it has ended.
  std::string Notices() {
    ::close(notices[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    // read returns 0 only once every write end is closed, which is why the test's own end is
    // closed first.
    while ((got = ::read(notices[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }
  static QuilletEvent Event(EventKind kind, std::string value) { return {kind, std::move(value)}; }

  // The scripts and FileText both use bare names such as events.txt, so child and test must share
  // a working directory.
  testing::ScratchDirectory scratch;
  int notices[2] = {-1, -1};
  // A fixed time, so that whole lines can be compared: its last three digits are the .123 of the
  // expected texts, and 1500 ms later gives 04.623.
  const Clock::time_point at = Clock::time_point(std::chrono::milliseconds(1797874803123));
};

TEST_F(EventRunnerTest, RunsEachEventInOrderWithItsVariablesAndOutputOnStandardError) {
  // QUILLET_X and NOTIFY_SOCKET are set in the parent below and must not reach the child. They are
  // printed after the last "|", so either one would show at the end of a line.
  const std::string program =
      Program("record",
              "echo \"$QUILLET_EVENT|$QUILLET_TIME|$QUILLET_VALUE|$QUILLET_DEVICE|$QUILLET_X"
              "$NOTIFY_SOCKET\" "
              ">> events.txt; echo \"said $QUILLET_EVENT\"");
  ::setenv("QUILLET_X", "Quillet's own variable", 1);
  ::setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);  // the service's, not the child's
  // Standard error is redirected before the runner exists, so that the children it starts inherit
  // the captured one.
  testing::OutputCapture error(STDERR_FILENO);
  {
    // The inner scope ends the runner, which waits for all three programs; the output is complete
    // when it is taken below.
    EventRunner runner(Setup(program));
    runner.Fire(Event(EventKind::kHoldoverStart, "+1"), at, "COM1");
    runner.Fire(Event(EventKind::kPortLost, "PORT LOST"), at + 1500ms, "COM2");
    runner.Fire(Event(EventKind::kLogFailed, "Disk full: z3801.log: No space left on device"), at,
                "COM1");
  }
  const std::string said = error.Take();
  ::unsetenv("QUILLET_X");
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(FileText("events.txt"),
            "holdover-start|2026-12-21T17:40:03.123Z|+1|COM1|\n"
            "port-lost|2026-12-21T17:40:04.623Z|PORT LOST|COM2|\n"
            "log-failed|2026-12-21T17:40:03.123Z|Disk full: z3801.log: No space left on "
            "device|COM1|\n");
  EXPECT_EQ(said, "said holdover-start\nsaid port-lost\nsaid log-failed\n");
  EXPECT_EQ(Notices(), "");
}

TEST_F(EventRunnerTest, ABlockedProgramHoldsNoFireUpTheQueueKeepsOrderAndAnOverflowIsTold) {
  // Each run leaves a started file named after its value and then loops until a file called go
  // exists, so the test decides when the first child may finish.
  const std::string program =
      Program("slow",
              "touch started.$QUILLET_VALUE; while [ ! -e go ]; do sleep 0.01; done; "
              "echo $QUILLET_VALUE >> events.txt");
  {
    // The limit of 2 counts waiting events, not the running one: 1 runs, 2 and 3 wait, 4 and 5 are
    // refused.
    EventRunner runner(Setup(program, 2));
    runner.Fire(Event(EventKind::kPpsBeyond, "1"), at, "COM1");
    // Event 1 must have left the queue first. If it were still waiting it would take one of the
    // two places, and 3 would be refused as well.
    WaitForFile("started.1");
    // The first child is blocked: these return all the same; two wait, two find no room.
    for (const char* value : {"2", "3", "4", "5"})
      runner.Fire(Event(EventKind::kPpsBeyond, value), at, "COM1");
    // Releases the blocked child. Later runs find the file already there, so the destructor can
    // work through 2 and 3.
    std::ofstream("go").close();
  }
  EXPECT_EQ(FileText("events.txt"), "1\n2\n3\n");
  EXPECT_EQ(Notices(),
            "quillet: event pps-beyond at 2026-12-21T17:40:03.123Z not run: 2 events already "
            "waiting\n"
            "quillet: event pps-beyond at 2026-12-21T17:40:03.123Z not run: 2 events already "
            "waiting\n");
}

TEST_F(EventRunnerTest, AMissingOrFailingProgramIsNamedAndTheNextEventStillRuns) {
  {
    EventRunner runner(Setup((scratch.path() / "no-such-program").string()));
    runner.Fire(Event(EventKind::kNoReply, "NO REPLY"), at, "COM1");
  }
  const std::string missing = Notices();
  EXPECT_EQ(missing,
            "quillet: event no-reply not run: " + (scratch.path() / "no-such-program").string() +
                ": No such file or directory\n");

  // Notices closed the write end of the first pipe, so the second half needs a new one before it
  // calls Setup.
  ASSERT_EQ(::pipe2(notices, O_CLOEXEC), 0);
  const std::string failing = Program("failing", "echo ran >> events.txt; exit 3");
  // $$ is the shell's own process number: the script dies by a signal and so has no exit status to
  // report.
  const std::string killed = Program("killed", "kill -9 $$");
  {
    EventRunner runner(Setup(failing));
    runner.Fire(Event(EventKind::kReplyBack, "Z3815A STATUS"), at, "COM1");
    runner.Fire(Event(EventKind::kReplyBack, "Z3815A STATUS"), at, "COM1");
  }
  {
    EventRunner runner(Setup(killed));
    runner.Fire(Event(EventKind::kPortBack, "Z3815A STATUS"), at, "COM1");
  }
  EXPECT_EQ(FileText("events.txt"), "ran\nran\n");
  // Both runners write to one pipe. The order is certain because the first has ended before the
  // second is made.
  EXPECT_EQ(Notices(), "quillet: event reply-back: " + failing + " failed (exit status 3)\n" +
                           "quillet: event reply-back: " + failing + " failed (exit status 3)\n" +
                           "quillet: event port-back: " + killed + " failed (killed by SIGKILL)\n");
}

TEST_F(EventRunnerTest, TheEndingWaitsABoundedTimeForAProgramThatHangs) {
  // The number is written to pid and then renamed, so started never appears half written. exec
  // replaces the shell with sleep under the same process number, so the kill below hits the
  // sleeper itself.
  const std::string program = Program("hangs", "echo $$ > pid; mv pid started; exec sleep 30");
  EventRunnerSetup setup = Setup(program);
  // Far shorter than the 30 second sleep, so the runner reaches its limit while the child is still
  // running.
  setup.drainLimit = 200ms;
  {
    EventRunner runner(setup);
    runner.Fire(Event(EventKind::kHoldoverStart, "+1"), at, "COM1");
    runner.Fire(Event(EventKind::kHoldoverEnd, "+0"), at, "COM1");
    // Makes sure the first event is running and the second waiting when the runner ends, since
    // each gets a different notice.
    WaitForFile("started");
  }
  const std::string pid = FileText("started");
  // std::stoi throws on an empty text, so stop here if no number was written.
  ASSERT_FALSE(pid.empty());
  ::kill(std::stoi(pid), SIGKILL);  // the child the test started, left running by the runner
  EXPECT_EQ(Notices(), "quillet: event holdover-start: " + program +
                           " still running as Quillet ends; left to finish\n"
                           "quillet: event holdover-end at 2026-12-21T17:40:03.123Z not run: "
                           "Quillet is ending\n");
}

}  // namespace
}  // namespace monitor
