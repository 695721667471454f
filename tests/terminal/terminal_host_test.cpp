// The text terminal host on a real pseudo-terminal: the program's side runs in a child process
// whose standard input and output are the terminal; this side plays the terminal (answers its
// questions, types keys) and reads everything written. The terminal modes must come back on every
// way out, a crash included; bells are limited; keys and Ctrl-C arrive.
#include "terminal/terminal_host.h"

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
#include <cstdlib>
#include <functional>
#include <string>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "host/console.h"

namespace monitor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kQuestions = "\x1b[c";
constexpr std::string_view kAnswer = "\x1b[?62;22c";  // no sixel
constexpr std::string_view kEnterAlternate = "\x1b[?1049h";
constexpr std::string_view kExitAlternate = "\x1b[?1049l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

struct ChildRun {
  std::string output;  // everything the child wrote
  int status = 0;      // as waitpid gives it
  termios held{};      // the terminal's settings while the child holds it (when keys are typed)
  termios before{};
  termios after{};  // once the child has gone
};

// How the test plays the terminal.
struct Terminal {
  std::string keys;  // typed once the child's frame has started (it entered the alternate screen)
  std::chrono::milliseconds keyDelay{100};
  std::string_view answer = kAnswer;
  // Nobody reads the terminal from the moment the child entered the alternate screen until it has
  // ended (a stalled SSH link, a paused pane); what it wrote meanwhile is read afterwards.
  bool stallOnceEntered = false;
};

// Runs child in a process on a new 80x30 pseudo-terminal (TERM=xterm-256color).
ChildRun InTerminal(const std::function<int()>& child, const Terminal& terminal = {}) {
  const std::string& keys = terminal.keys;
  ChildRun run;
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 80;
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  // Read before the child runs: it may take the terminal before the parent is scheduled again.
  tcgetattr(slave, &run.before);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    if (login_tty(slave) != 0) std::_Exit(120);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("COLORTERM");
    std::_Exit(child());
  }
  EXPECT_GT(pid, 0);
  close(slave);
  bool answered = false, typed = false, stall = terminal.stallOnceEntered;
  Clock::time_point entered{};
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (terminal.stallOnceEntered && entered != Clock::time_point{}) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        run.status = status;
        tcgetattr(master, &run.after);
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(master, chunk, sizeof chunk)) > 0)
          run.output.append(chunk, static_cast<std::size_t>(got));
        close(master);
        return run;
      }
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "the child did not end while nobody read its terminal";
        stall = false;
      }
      if (stall) {
        ::poll(nullptr, 0, 20);
        continue;
      }
    }
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 20) > 0) {
      char chunk[4096];
      const ssize_t got = ::read(master, chunk, sizeof chunk);
      if (got <= 0) break;  // the child and its terminal are gone
      run.output.append(chunk, static_cast<std::size_t>(got));
    }
    if (!answered && run.output.find(kQuestions) != std::string::npos) {
      answered = true;
      [[maybe_unused]] ssize_t w = ::write(master, terminal.answer.data(), terminal.answer.size());
    }
    if (entered == Clock::time_point{} && run.output.find(kEnterAlternate) != std::string::npos) {
      entered = Clock::now();
    }
    if (!typed && !keys.empty() && entered != Clock::time_point{} &&
        Clock::now() - entered >= terminal.keyDelay) {
      typed = true;
      tcgetattr(master, &run.held);
      [[maybe_unused]] ssize_t w = ::write(master, keys.data(), keys.size());
    }
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "the child did not end";
      break;
    }
  }
  waitpid(pid, &run.status, 0);
  tcgetattr(master, &run.after);
  close(master);
  return run;
}

// Idles the host (as the main loop does) for a while so frames go out.
void IdleFor(TerminalHost& host, std::chrono::milliseconds time) {
  const auto until = Clock::now() + time;
  while (Clock::now() < until) {
    host.Wake();
    host.Idle();
  }
}

TEST(TerminalHost, TakesTheTerminalAndGivesItBack) {
  const ChildRun run = InTerminal([] {
    TerminalHost host("Tessel");
    DisplaySurface surface(host);
    host.AttachSurface(&surface);
    surface.ClearScreen();  // before the surface opens, as the programs do
    surface.OpenDisplay();
    surface.WriteText("Hello terminal");
    IdleFor(host, std::chrono::milliseconds(100));
    surface.CloseDisplay();
    return 7;
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 7);
  const std::size_t entered = run.output.find(kEnterAlternate);
  const std::size_t text = run.output.find("Hello terminal");
  const std::size_t left = run.output.rfind(kExitAlternate);
  ASSERT_NE(entered, std::string::npos);
  ASSERT_NE(text, std::string::npos);
  ASSERT_NE(left, std::string::npos);
  EXPECT_LT(entered, text);
  EXPECT_LT(text, left);
  EXPECT_NE(run.output.find("\x1b[?25l", entered), std::string::npos) << "cursor hidden";
  EXPECT_NE(run.output.find(kShowCursor, text), std::string::npos) << "cursor shown again";
  // The user's screen comes back with the normal screen: nothing clears it, before or after.
  EXPECT_EQ(run.output.substr(0, entered).find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(run.output.find("\x1b[2J", left), std::string::npos);
}

// Every way out gives the terminal back, also when nobody reads it (then within bounded time, the
// rest of the picture dropped): the modes as they were, the normal screen, nothing cleared there,
// and the lines held from standard error after it.
TEST(TerminalHost, EveryWayOutGivesTheTerminalBackWithTheHeldLinesAfterIt) {
  struct WayOut {
    const char* name;
    void (*leave)(DisplaySurface& surface);
    bool crash;
  };
  const WayOut ways[] = {
      {"Close", [](DisplaySurface& surface) { surface.CloseDisplay(); }, false},
      {"the fatal report's first write", [](DisplaySurface&) { WriteConsole("\nReport\n"); },
       false},
      {"the destructor", [](DisplaySurface&) {}, false},
      {"a crash", [](DisplaySurface&) { std::abort(); }, true},
  };
  for (const WayOut& way : ways) {
    for (const bool stalled : {false, true}) {
      SCOPED_TRACE(std::string(way.name) + (stalled ? ", nobody reading" : ""));
      const ChildRun run = InTerminal(
          [&way] {
            TerminalHost host("Quillet");
            DisplaySurface surface(host);
            host.AttachSurface(&surface);
            surface.OpenDisplay();
            const std::string_view line = "quillet: COM1 (/dev/pts/9) lost: hung up\n";
            [[maybe_unused]] ssize_t w = ::write(STDERR_FILENO, line.data(), line.size());
            // Frames of every cell in changing colours, more than a terminal's queue takes.
            const auto until = Clock::now() + std::chrono::milliseconds(300);
            for (int pass = 0; Clock::now() < until; ++pass) {
              surface.MoveCursor(1, 1);
              for (int cell = 0; cell < 28 * 80; ++cell) {
                surface.SetTextColour(1 + (cell + pass) % 15);
                surface.WriteText(pass % 2 == 0 ? "x" : "o");
              }
              IdleFor(host, std::chrono::milliseconds(40));
            }
            way.leave(surface);
            return 0;
          },
          {.keys = "", .keyDelay = {}, .answer = kAnswer, .stallOnceEntered = stalled});
      if (way.crash) {
        ASSERT_TRUE(WIFSIGNALED(run.status));
        EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
      } else {
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
      }
      EXPECT_EQ(run.after.c_lflag, run.before.c_lflag) << "echo, line editing, signals back";
      EXPECT_EQ(run.after.c_iflag, run.before.c_iflag);
      EXPECT_EQ(run.after.c_oflag, run.before.c_oflag) << "output processing back";
      const std::size_t left = run.output.rfind(kExitAlternate);
      ASSERT_NE(left, std::string::npos);
      EXPECT_NE(run.output.find(kShowCursor, left), std::string::npos);
      EXPECT_EQ(run.output.find("\x1b[2J", left), std::string::npos) << "nothing cleared";
      const std::size_t line = run.output.find("lost: hung up");
      ASSERT_NE(line, std::string::npos)
          << "the held line is not lost"
          << testing::PrintToString(run.output.substr(left > 200 ? left - 200 : 0));
      EXPECT_GT(line, left) << "written after the picture has gone";
    }
  }
}

// More held lines than are kept: the newest whole lines come out, after a note of how many went.
TEST(TerminalHost, HeldLinesKeepTheNewestWholeLines) {
  const ChildRun run = InTerminal([] {
    TerminalHost host("Quillet");
    DisplaySurface surface(host);
    host.AttachSurface(&surface);
    surface.OpenDisplay();
    for (int i = 0; i < 400; ++i) {
      char line[64];
      const int length = std::snprintf(line, sizeof line, "quillet: line %03d lost and back\n", i);
      [[maybe_unused]] ssize_t w = ::write(STDERR_FILENO, line, static_cast<std::size_t>(length));
      if (i % 50 == 0) IdleFor(host, std::chrono::milliseconds(5));
    }
    surface.CloseDisplay();
    return 0;
  });
  const std::size_t left = run.output.rfind(kExitAlternate);
  ASSERT_NE(left, std::string::npos);
  const std::string after = run.output.substr(left);
  const std::size_t note = after.find(" earlier lines of standard error not kept\r\n");
  ASSERT_NE(note, std::string::npos) << "the note says some went";
  const std::size_t first = after.find("quillet: line ");
  ASSERT_GT(first, note) << "the note comes first";
  EXPECT_EQ(after.find("line 000"), std::string::npos) << "the oldest went";
  EXPECT_NE(after.find("quillet: line 399 lost and back\r\n"), std::string::npos);
  // Every line shown is whole, and the count of those gone adds up.
  int shown = 0;
  for (std::size_t at = first; at != std::string::npos; at = after.find("quillet: line ", at + 1)) {
    EXPECT_EQ(after.compare(at + 17, 16, " lost and back\r\n"), 0) << after.substr(at, 40);
    ++shown;
  }
  const std::size_t lineStart = after.rfind('\n', note);
  const int gone = std::atoi(after.c_str() +
                             after.find(": ", lineStart == std::string::npos ? 0 : lineStart) + 2);
  EXPECT_EQ(gone + shown, 400);
}

TEST(TerminalHost, KeysArriveEscEndsAndCtrlCIsSigint) {
  // The child reports the keys it read through its exit status: 10 + count after "a", "\r" and
  // ESC in that order; 42 when SIGINT came.
  auto child = [] {
    signal(SIGINT, [](int) { std::_Exit(42); });
    TerminalHost host("Tessel");
    DisplaySurface surface(host);
    host.AttachSurface(&surface);
    surface.OpenDisplay();
    std::string keys;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
      const std::string key = surface.ReadKey();
      if (key.empty()) {
        host.Idle();
        continue;
      }
      keys += key;
      if (key == "\x1b") break;
    }
    surface.CloseDisplay();
    return keys == "a\r\x1b" ? 13 : 1;
  };
  const ChildRun typed =
      InTerminal(child, {.keys = "a\r\x1b[A\x1b"});  // the up arrow gives nothing
  ASSERT_TRUE(WIFEXITED(typed.status));
  EXPECT_EQ(WEXITSTATUS(typed.status), 13);
  EXPECT_EQ(typed.held.c_lflag & (ECHO | ICANON), 0u) << "raw and silent while held";
  EXPECT_EQ(typed.after.c_lflag, typed.before.c_lflag) << "the settings put back";
  EXPECT_NE(typed.output.rfind(kExitAlternate), std::string::npos);

  const ChildRun interrupted = InTerminal(child, {.keys = "\x03"});
  ASSERT_TRUE(WIFEXITED(interrupted.status));
  EXPECT_EQ(WEXITSTATUS(interrupted.status), 42);
}

TEST(TerminalHost, BellsAreLimitedToAFewASecond) {
  const ChildRun run = InTerminal([] {
    TerminalHost host("Quillet");
    DisplaySurface surface(host);
    host.AttachSurface(&surface);
    surface.OpenDisplay();
    for (int i = 0; i < 50; ++i)
      surface.WriteText("\a");
    IdleFor(host, std::chrono::milliseconds(300));
    surface.WriteText("\a");  // a quarter of a second later: rings again
    surface.CloseDisplay();
    return 0;
  });
  const std::size_t from = run.output.find(kEnterAlternate);
  ASSERT_NE(from, std::string::npos);
  int bells = 0;
  for (std::size_t i = from; i < run.output.size(); ++i)
    bells += run.output[i] == '\a';
  EXPECT_EQ(bells, 2);
}

TEST(TerminalHost, PixelsGoAsSixelsOnlyWhereTheTerminalSaysItShowsThem) {
  auto child = [] {
    TerminalHost host("Quillet");
    DisplaySurface surface(host);
    host.AttachSurface(&surface);
    surface.OpenDisplay();
    surface.FillBox(0, 0, 639, 40, 7);  // rows 1..3
    IdleFor(host, std::chrono::milliseconds(100));
    surface.CloseDisplay();
    return 0;
  };
  const ChildRun sixel =
      InTerminal(child, {.keys = "", .keyDelay = {}, .answer = "\x1b[6;16;8t\x1b[?62;4;22c"});
  EXPECT_NE(sixel.output.find("\x1bP"), std::string::npos) << "a sixel image";
  const ChildRun symbols = InTerminal(child);
  EXPECT_EQ(symbols.output.find("\x1bP"), std::string::npos) << "symbols only";
}

TEST(TerminalHost, ACrashGivesTheTerminalBackAndStillEndsTheProgram) {
  const ChildRun run = InTerminal([] {
    TerminalHost host("Quillet");
    DisplaySurface surface(host);
    host.AttachSurface(&surface);
    surface.OpenDisplay();
    IdleFor(host, std::chrono::milliseconds(50));
    std::abort();
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
  const std::size_t entered = run.output.find(kEnterAlternate);
  ASSERT_NE(entered, std::string::npos);
  EXPECT_NE(run.output.find(kExitAlternate, entered), std::string::npos);
  EXPECT_NE(run.output.find(kShowCursor, entered), std::string::npos);
  EXPECT_EQ(run.after.c_lflag, run.before.c_lflag) << "echo and line editing back";
  EXPECT_EQ(run.after.c_iflag, run.before.c_iflag);
}

// The terminal's kind from TERM: padding never reaches the screen; a kind the board has no entry
// for is drawn as a common one, which one line says; a terminal that cannot be drawn on, or none
// named, fails the opening with the reason.
TEST(TerminalHost, TakesTheTerminalsKindFromTerm) {
  struct Case {
    const char* term;  // nullptr: TERM unset
    int status;        // 0: the picture was drawn; 3: Open failed, its detail on standard error
    std::string_view said;
  };
  const Case cases[] = {
      {"vt100", 0, ""},
      {"vt102", 0, ""},
      {"no-such-terminal", 0,
       "quillet: TERM=no-such-terminal has no terminfo entry here; drawing as xterm-256color\r\n"},
      {"dumb", 3, "TERM=dumb: the terminal cannot move its cursor"},
      {"", 3, "TERM is not set"},
      {nullptr, 3, "TERM is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term != nullptr ? c.term : "unset");
    const ChildRun run = InTerminal([&c] {
      if (c.term != nullptr) {
        setenv("TERM", c.term, 1);
      } else {
        unsetenv("TERM");
      }
      TerminalHost host("Quillet");
      DisplaySurface surface(host);
      host.AttachSurface(&surface);
      try {
        surface.OpenDisplay();
      } catch (const FatalError& failure) {
        std::fprintf(stderr, "%s\n", failure.Detail().c_str());
        return 3;
      }
      surface.SetTextColour(12);
      surface.WriteText("Drawn");
      IdleFor(host, std::chrono::milliseconds(100));
      surface.CloseDisplay();
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), c.status);
    EXPECT_EQ(run.output.find("$<"), std::string::npos) << "no padding shown";
    EXPECT_EQ(run.output.find("Drawn") != std::string::npos, c.status == 0);
    if (!c.said.empty()) {
      EXPECT_NE(run.output.find(c.said), std::string::npos) << testing::PrintToString(run.output);
    } else {
      EXPECT_EQ(run.output.find("terminfo"), std::string::npos) << "nothing said";
    }
  }
}

TEST(TerminalHost, OpenFailsWithoutATerminal) {
  // Standard output a pipe: Illegal function call, and nothing written to it.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    TerminalHost host("Tessel");
    try {
      host.Open();
    } catch (const std::exception&) {
      std::_Exit(3);
    }
    std::_Exit(0);
  }
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  char byte;
  EXPECT_EQ(read(fds[0], &byte, 1), 0);
  close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
}  // namespace monitor
