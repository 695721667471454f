// The text terminal host: terminal modes set and put back, the frame written in one write when a
// frame is due (at most 30 a second, never while the last one is still on its way), keys
// decoded, resizes taken from SIGWINCH, and the loop's sleep in poll().
#include "terminal/terminal_host.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "common/fatal_error.h"
#include "host/console.h"
#include "host/frame_slots.h"
#include "terminal/terminal_frame.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_sequences.h"

namespace monitor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFrameInterval = std::chrono::milliseconds(33);  // at most 30 frames a second
constexpr auto kBellInterval = std::chrono::milliseconds(250);  // at most four bells a second
// How long the terminal has to answer the start-up questions; most answer within milliseconds.
constexpr auto kReplyWait = std::chrono::milliseconds(1000);
constexpr std::size_t kInputChunkBytes = 256;
// Lines written to standard error while the terminal is held (the port lost and back) are kept
// and written out once it is given back: the newest that fit in this many bytes (some hundred
// lines), in a fixed buffer that the crash handler can write out too.
constexpr std::size_t kHeldStderrBytes = 8192;
// The way out never waits long on a terminal that nobody reads (a stalled SSH link, a paused
// pane): the restoring sequences get this long to go out behind what is queued; then the queue
// (the rest of a picture about to go) is dropped and they get as long again; then the rest, and
// the held lines, are given up.
constexpr std::int64_t kGiveBackWaitNanoseconds = 250'000'000;
// CAN: ends a control sequence the terminal is in the middle of (a frame cut short).
constexpr std::string_view kCancelSequence = "\x18";
// How often a loop that never idles looks at the terminal's input for keys.
constexpr auto kBusyInputLook = std::chrono::milliseconds(50);
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];

// What the signal handlers use: set up before they are installed, read only inside them (the held
// lines are appended to by the main thread meanwhile).
struct SignalState {
  std::atomic<bool> resized{false};
  int wakeFd = -1;
  int restoreFd = -1;       // the terminal, not blocking: where the way out writes
  int restoreFdFlags = -1;  // its file status flags to put back, when it is the shell's own
  char restoreBytes[256] = {};
  std::size_t restoreLength = 0;
  int termiosFd = -1;
  termios savedTermios{};
  int heldStderr = -1;  // the terminal's standard error, while fd 2 is a pipe of ours
  int stderrPipe = -1;  // the pipe's read end
  char held[kHeldStderrBytes] = {};
  std::atomic<std::size_t> heldLength{0};
  std::atomic<bool> crashRestoreArmed{false};
};
SignalState signalState;

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Writes to a non-blocking descriptor until all is gone or the deadline (monotonic nanoseconds)
// has passed. Async-signal-safe.
bool WriteBefore(int fd, std::string_view bytes, std::int64_t deadline) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    const std::int64_t left = deadline - MonotonicNanoseconds();
    if (left <= 0) return false;
    pollfd out{fd, POLLOUT, 0};
    ::poll(&out, 1, static_cast<int>(left / 1'000'000 + 1));
  }
  return true;
}

// What is still in standard error's pipe joins the held bytes, as far as they have room.
// Async-signal-safe.
void DrainHeldPipe() {
  if (signalState.stderrPipe < 0) return;
  for (;;) {
    const std::size_t length = signalState.heldLength.load();
    if (length >= kHeldStderrBytes) return;
    const ssize_t got =
        ::read(signalState.stderrPipe, signalState.held + length, kHeldStderrBytes - length);
    if (got <= 0) return;
    signalState.heldLength.store(length + static_cast<std::size_t>(got));
  }
}

// The sequences that give the screen back, then the note and the lines held from standard error.
bool WriteGiveBack(int fd, std::string_view restore, bool cancelFirst, std::string_view note,
                   std::int64_t deadline) {
  return (!cancelFirst || WriteBefore(fd, kCancelSequence, deadline)) &&
         WriteBefore(fd, restore, deadline) && WriteBefore(fd, note, deadline) &&
         WriteBefore(fd, std::string_view(signalState.held, signalState.heldLength.load()),
                     deadline);
}

// All of it, in bounded time, with fd 2 on the terminal again. Async-signal-safe.
void GiveBackScreen(int fd, std::string_view restore, bool frameCut, std::string_view note) {
  if (signalState.heldStderr >= 0) {
    DrainHeldPipe();
    dup2(signalState.heldStderr, STDERR_FILENO);
  }
  if (fd < 0) return;
  if (WriteGiveBack(fd, restore, frameCut, note,
                    MonotonicNanoseconds() + kGiveBackWaitNanoseconds)) {
    return;
  }
  // Nobody takes what is queued: drop it, so that all this gets through once the terminal reads.
  tcflush(fd, TCOFLUSH);
  WriteGiveBack(fd, restore, true, note, MonotonicNanoseconds() + kGiveBackWaitNanoseconds);
}

void OnResize(int) {
  const int savedErrno = errno;
  signalState.resized.store(true, std::memory_order_relaxed);
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(signalState.wakeFd, &one, sizeof one);
  errno = savedErrno;
}

// Async-signal-safe: write, poll, tcflush, tcsetattr, dup2, fcntl and raise only.
void OnCrash(int signalNumber) {
  if (signalState.crashRestoreArmed.exchange(false)) {
    if (signalState.termiosFd >= 0) {
      tcsetattr(signalState.termiosFd, TCSANOW, &signalState.savedTermios);
    }
    GiveBackScreen(signalState.restoreFd,
                   std::string_view(signalState.restoreBytes, signalState.restoreLength), true, {});
    if (signalState.restoreFdFlags >= 0) {
      fcntl(signalState.restoreFd, F_SETFL, signalState.restoreFdFlags);
    }
  }
  // The handler was installed with SA_RESETHAND: this ends the program as the signal would have.
  raise(signalNumber);
}

// "quillet: <text>" on standard error, in one write.
void WriteStderrLine(std::string_view programName, std::string_view text) {
  std::string line;
  for (char c : programName)
    line.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  line.append(": ").append(text).append("\n");
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool LocaleWritesUtf8() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  freelocale(locale);
  return utf8;
}

// Normal colours, the cursor, the normal screen. The cursor is shown on both screens: some
// terminals (tmux after a resize) keep its visibility per screen.
std::string RestoringSequences(const TerminalSequences& s) {
  return s.resetAttributes + s.showCursor + s.exitAlternateScreen + s.showCursor;
}

[[noreturn]] void NoTerminal(std::string detail) {
  throw FatalError(message::kIllegalFunctionCall, std::move(detail));
}

}  // namespace

struct TerminalHost::Impl {
  std::string programName;
  int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int stopFd = -1;  // readable once a stop is requested
  int inFd = -1;    // standard input when it is a terminal
  int outFd = -1;   // the terminal reopened without blocking, else standard output made so
  bool ownOutFd = false;
  int outFdFlags = -1;  // standard output's flags to put back, when outFd is standard output
  int termiosFd = -1;
  termios savedTermios{};
  int heldStderr = -1;  // the terminal, while standard error goes into stderrPipe
  int stderrPipe = -1;  // the read end
  std::size_t droppedLines = 0;

  bool open = false;
  bool holding = false;  // the terminal is in our modes (until given back)
  std::optional<TerminalFrame> frame;
  TerminalSequences sequences;
  TerminalKeyDecoder keys;
  std::string unsent;
  FrameSlots frameSlots{kFrameInterval};
  Clock::time_point lastBell{};
  Clock::time_point lastInputLook{};
  int repliedCellWidth = 0, repliedCellHeight = 0;  // pixels, from the terminal's answer
  struct sigaction previousResize {};
  struct sigaction previousCrash[kCrashSignalCount] {};

  Impl(std::string name, int stopDescriptor)
      : programName(std::move(name)), stopFd(stopDescriptor) {}

  void Hold();
  void GiveBack();
  void AskTerminal(TerminalProfile& profile);
  void ApplySize();
  void PullInput();
  void HoldStderr();
  void TakeHeldStderr();
  void KeepHeld(std::string_view bytes);
  void ReleaseScreenAndStderr(std::string_view restore, bool frameCut);
  void Flush();
  void Send(std::string_view bytes) {
    unsent.append(bytes);
    Flush();
  }
  bool FrameDue(const DisplaySurface* surface, Clock::time_point now) const {
    return surface != nullptr && frame && frame->Pending(*surface) && frameSlots.Due(now);
  }
  void DrawIfDue(const DisplaySurface* surface);
  // Rounded up, so the loop wakes at or after its deadline and never early.
  int IdleTimeoutMilliseconds(Clock::time_point now, bool hold, Clock::time_point deadline) const;
};

void TerminalHost::Impl::Hold() {
  if (!isatty(STDOUT_FILENO)) NoTerminal("standard output is not a terminal");
  std::string failure, note;
  const std::optional<std::string> term = SetUpTerminfo(STDOUT_FILENO, failure, note);
  if (!term) NoTerminal(failure);
  sequences = TerminfoSequences();
  if (sequences.cursorAddress.empty()) {
    ReleaseTerminfo();
    NoTerminal("TERM=" + *term +
               ": the terminal cannot move its cursor, so no screen can be drawn on it");
  }
  // On the normal screen, where it stays readable once the alternate screen is left.
  if (!note.empty()) WriteStderrLine(programName, note);

  inFd = isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
  termiosFd = inFd >= 0 ? inFd : STDOUT_FILENO;
  if (tcgetattr(termiosFd, &savedTermios) != 0) termiosFd = -1;
  if (termiosFd >= 0) {
    termios raw = savedTermios;
    // Raw input without echo; Ctrl-C comes as a byte and is turned into SIGINT here, so the
    // program ends through its signal watcher as it would for a kill.
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(termiosFd, TCSANOW, &raw);
  }
  // A file description of our own, so that not blocking on it leaves the shell's one alone; else
  // the shell's, not blocking until it is given back.
  outFd = STDOUT_FILENO;
  if (const char* name = ttyname(STDOUT_FILENO)) {
    const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      outFd = fd;
      ownOutFd = true;
    }
  }
  if (!ownOutFd) {
    outFdFlags = fcntl(outFd, F_GETFL);
    if (outFdFlags >= 0) fcntl(outFd, F_SETFL, outFdFlags | O_NONBLOCK);
  }

  HoldStderr();

  const std::string restore = RestoringSequences(sequences);
  signalState.wakeFd = wakeFd;
  signalState.restoreFd = outFd;
  signalState.restoreFdFlags = outFdFlags;
  signalState.restoreLength = std::min(restore.size(), sizeof signalState.restoreBytes);
  std::memcpy(signalState.restoreBytes, restore.data(), signalState.restoreLength);
  signalState.termiosFd = termiosFd;
  signalState.savedTermios = savedTermios;
  signalState.heldStderr = heldStderr;
  signalState.stderrPipe = stderrPipe;
  signalState.heldLength.store(0);
  signalState.crashRestoreArmed.store(true);
  struct sigaction crash {};
  crash.sa_handler = OnCrash;
  crash.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&crash.sa_mask);
  for (std::size_t i = 0; i < kCrashSignalCount; ++i)
    sigaction(kCrashSignals[i], &crash, &previousCrash[i]);
  struct sigaction resize {};
  resize.sa_handler = OnResize;
  resize.sa_flags = SA_RESTART;
  sigemptyset(&resize.sa_mask);
  sigaction(SIGWINCH, &resize, &previousResize);
  holding = true;

  TerminalProfile profile;
  profile.colours =
      ColourDepthOf(sequences, std::getenv("COLORTERM") != nullptr ? std::getenv("COLORTERM") : "");
  profile.unicode = LocaleWritesUtf8();
  AskTerminal(profile);
  frame.emplace(sequences, profile, programName);
  Send(sequences.enterAlternateScreen + sequences.hideCursor);
  signalState.resized.store(false);
  ApplySize();
}

// Asks for the cell size and the device attributes; the answers decide on sixel images. A stop
// ends the wait.
void TerminalHost::Impl::AskTerminal(TerminalProfile& profile) {
  if (inFd < 0) return;
  Send(kTerminalQuestions);
  TerminalReplies replies;
  std::string received;
  const Clock::time_point deadline = Clock::now() + kReplyWait;
  while (!replies.attributesSeen) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    Flush();
    pollfd waits[3] = {
        {inFd, POLLIN, 0}, {stopFd, POLLIN, 0}, {unsent.empty() ? -1 : outFd, POLLOUT, 0}};
    if (::poll(waits, 3, static_cast<int>(left)) <= 0) continue;
    if ((waits[1].revents & POLLIN) != 0) break;
    if ((waits[0].revents & POLLIN) == 0) {
      if (waits[0].revents != 0) break;  // hung up
      continue;
    }
    char chunk[kInputChunkBytes];
    const ssize_t got = ::read(inFd, chunk, sizeof chunk);
    if (got <= 0) break;
    received.append(chunk, static_cast<std::size_t>(got));
    TakeTerminalReplies(received, replies);
  }
  keys.Feed(received, Clock::now());  // keys typed meanwhile
  profile.pixels = replies.sixel ? PixelMode::kSixel : PixelMode::kSymbols;
  repliedCellWidth = replies.cellWidthPixels;
  repliedCellHeight = replies.cellHeightPixels;
}

void TerminalHost::Impl::ApplySize() {
  winsize size{};
  if (ioctl(outFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    size.ws_row = kTextRows;
    size.ws_col = kTextColumns;
  }
  // The kernel knows the pixel size when the terminal told it; else the terminal's own answer.
  if (size.ws_xpixel == 0 || size.ws_ypixel == 0) {
    size.ws_xpixel = static_cast<unsigned short>(repliedCellWidth * size.ws_col);
    size.ws_ypixel = static_cast<unsigned short>(repliedCellHeight * size.ws_row);
  }
  frame->Resize(size.ws_row, size.ws_col, size.ws_xpixel, size.ws_ypixel);
}

// Bounded in time, whoever reads the terminal or not: the user's screen comes back by itself when
// the alternate screen is left, so nothing is cleared; the held lines follow.
void TerminalHost::Impl::GiveBack() {
  if (!holding) return;
  holding = false;
  signalState.crashRestoreArmed.store(false);
  const bool frameCut = !unsent.empty();
  unsent.clear();  // the rest of a frame for a screen about to go
  std::string restore = RestoringSequences(sequences);
  // Without an alternate screen the picture stays: the shell's prompt goes below it.
  if (sequences.exitAlternateScreen.empty() && frame) {
    restore += sequences.MoveTo(std::max(frame->Rows(), 1) - 1, 0) + "\r\n";
  }
  if (termiosFd >= 0) tcsetattr(termiosFd, TCSANOW, &savedTermios);
  ReleaseScreenAndStderr(restore, frameCut);
  if (ownOutFd) {
    ::close(outFd);
    ownOutFd = false;
  } else if (outFdFlags >= 0) {
    fcntl(outFd, F_SETFL, outFdFlags);
  }
  outFd = -1;
  outFdFlags = -1;
  sigaction(SIGWINCH, &previousResize, nullptr);
  for (std::size_t i = 0; i < kCrashSignalCount; ++i)
    sigaction(kCrashSignals[i], &previousCrash[i], nullptr);
  ReleaseTerminfo();
  frame.reset();
  inFd = -1;
}

// Standard error on the same terminal would write over the picture: while the terminal is held it
// goes into a pipe of ours instead.
void TerminalHost::Impl::HoldStderr() {
  struct stat out {
  }, err{};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0 || !S_ISCHR(err.st_mode) ||
      err.st_rdev != out.st_rdev) {
    return;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  heldStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (heldStderr < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
    if (heldStderr >= 0) ::close(heldStderr);
    heldStderr = -1;
    ::close(ends[0]);
  } else {
    stderrPipe = ends[0];
  }
  ::close(ends[1]);
}

void TerminalHost::Impl::TakeHeldStderr() {
  if (stderrPipe < 0) return;
  char chunk[kInputChunkBytes];
  ssize_t got;
  while ((got = ::read(stderrPipe, chunk, sizeof chunk)) > 0)
    KeepHeld(std::string_view(chunk, static_cast<std::size_t>(got)));
}

// Appends to the held bytes; when they are full the oldest whole lines go.
void TerminalHost::Impl::KeepHeld(std::string_view bytes) {
  char* held = signalState.held;
  std::size_t length = signalState.heldLength.load();
  if (bytes.size() >= kHeldStderrBytes) {
    droppedLines += static_cast<std::size_t>(std::count(held, held + length, '\n'));
    bytes.remove_prefix(bytes.size() - kHeldStderrBytes);
    length = 0;
  } else if (length + bytes.size() > kHeldStderrBytes) {
    const std::size_t over = length + bytes.size() - kHeldStderrBytes;  // 1..length
    const std::size_t lineEnd = std::string_view(held, length).find('\n', over - 1);
    const std::size_t drop = lineEnd == std::string_view::npos ? length : lineEnd + 1;
    droppedLines += static_cast<std::size_t>(std::count(held, held + drop, '\n'));
    std::memmove(held, held + drop, length - drop);
    length -= drop;
  }
  std::memcpy(held + length, bytes.data(), bytes.size());
  signalState.heldLength.store(length + bytes.size());
}

// Writes the restoring sequences and the held lines; fd 2 goes back to the terminal.
void TerminalHost::Impl::ReleaseScreenAndStderr(std::string_view restore, bool frameCut) {
  TakeHeldStderr();
  std::string note;
  if (droppedLines > 0) {
    note = programName + ": " + std::to_string(droppedLines) +
           " earlier lines of standard error not kept\n";
  }
  GiveBackScreen(outFd, restore, frameCut, note);
  if (heldStderr >= 0) {
    ::close(heldStderr);
    ::close(stderrPipe);
  }
  heldStderr = stderrPipe = -1;
  signalState.heldStderr = signalState.stderrPipe = -1;
  signalState.heldLength.store(0);
  droppedLines = 0;
}

void TerminalHost::Impl::PullInput() {
  if (inFd < 0) return;
  char chunk[kInputChunkBytes];
  for (;;) {
    const ssize_t got = ::read(inFd, chunk, sizeof chunk);
    if (got > 0) {
      keys.Feed(std::string_view(chunk, static_cast<std::size_t>(got)), Clock::now());
      if (static_cast<std::size_t>(got) < sizeof chunk) return;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

void TerminalHost::Impl::Flush() {
  while (!unsent.empty() && outFd >= 0) {
    const ssize_t written = ::write(outFd, unsent.data(), unsent.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) unsent.clear();  // the terminal is gone; SIGHUP follows
      return;
    }
    unsent.erase(0, static_cast<std::size_t>(written));
  }
}

void TerminalHost::Impl::DrawIfDue(const DisplaySurface* surface) {
  if (!holding) return;
  if (signalState.resized.exchange(false)) ApplySize();
  Flush();
  if (!unsent.empty()) return;  // the terminal has not taken the last frame yet
  const Clock::time_point now = Clock::now();
  if (!FrameDue(surface, now)) return;
  Send(frame->Render(*surface));
  frameSlots.Shown(now);
}

int TerminalHost::Impl::IdleTimeoutMilliseconds(Clock::time_point now, bool hold,
                                                Clock::time_point deadline) const {
  Clock::time_point until = deadline;
  if (hold) until = std::min(until, frameSlots.NextSlot(now));
  if (const auto due = keys.DecisionDue()) until = std::min(until, *due);
  if (until == Clock::time_point::max()) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(wait, 0, std::numeric_limits<int>::max()));
}

TerminalHost::TerminalHost(std::string programName, int stopDescriptor)
    : impl_(std::make_unique<Impl>(std::move(programName), stopDescriptor)) {}

TerminalHost::~TerminalHost() {
  impl_->GiveBack();
  if (impl_->open) SetConsoleReclaimer(nullptr);
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

void TerminalHost::Open() {
  Impl& impl = *impl_;
  if (impl.open) return;
  impl.Hold();
  impl.open = true;
  impl.frameSlots.Forget();
  SetConsoleReclaimer([this] { impl_->GiveBack(); });
}

// Leaving the alternate screen gives the user's screen back: the console is never cleared, nor
// before the terminal is taken (the picture is drawn on a screen of its own).
void TerminalHost::Close(bool) {
  Impl& impl = *impl_;
  if (impl.open) {
    SetConsoleReclaimer(nullptr);
    impl.GiveBack();
    impl.open = false;
  }
}

void TerminalHost::ClearConsole() {}

std::string TerminalHost::ReadKey() {
  Impl& impl = *impl_;
  if (!impl.holding) return "";
  // Idle reads the input whenever it is ready; a loop kept busy by a stream looks now and then.
  const Clock::time_point now = Clock::now();
  if (now - impl.lastInputLook >= kBusyInputLook) {
    impl.lastInputLook = now;
    impl.PullInput();
  }
  std::string key = impl.keys.Next(now);
  if (key == kInterruptKey) {
    kill(getpid(), SIGINT);
    return "";
  }
  return key;
}

void TerminalHost::Bell() {
  Impl& impl = *impl_;
  if (!impl.holding) return;
  const Clock::time_point now = Clock::now();
  if (now - impl.lastBell < kBellInterval) return;
  impl.lastBell = now;
  impl.Send(impl.sequences.bell.empty() ? std::string_view("\a")
                                        : std::string_view(impl.sequences.bell));
}

void TerminalHost::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(impl_->wakeFd, &one, sizeof one);
}

void TerminalHost::Idle(LoopClock::time_point deadline) {
  Impl& impl = *impl_;
  if (!impl.holding) return;
  impl.DrawIfDue(surface_);
  // While a frame waits for its slot, wakes and the port wait too (the eventfd keeps them, the
  // port's bytes stay where they are): a stream then rouses the loop once a frame, not once a
  // chunk, and the bytes meanwhile (about 64 at 19200 bit/s) are taken just before the frame.
  // Keys and the terminal are watched all along.
  const bool changeWaiting = surface_ != nullptr && impl.frame->Pending(*surface_);
  const bool hold =
      impl.frameSlots.HoldsUntilNextSlot(changeWaiting, Clock::now()) && impl.unsent.empty();
  pollfd fds[5] = {{hold ? -1 : impl.wakeFd, POLLIN, 0},
                   {impl.inFd, POLLIN, 0},
                   {impl.unsent.empty() ? -1 : impl.outFd, POLLOUT, 0},
                   {impl.stderrPipe, POLLIN, 0},
                   {}};
  const auto [ready, tookInput] = PollWithWatch(
      watch_, hold, fds, 5, impl.IdleTimeoutMilliseconds(Clock::now(), hold, deadline));
  if (tookInput) impl.frameSlots.NoteInput(Clock::now());
  if (ready > 0) {
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t got = ::read(impl.wakeFd, &count, sizeof count);
    }
    if ((fds[1].revents & POLLIN) != 0) {
      impl.lastInputLook = Clock::now();
      impl.PullInput();
    }
    // A terminal that hung up reads nothing more; SIGHUP ends the program.
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) impl.inFd = -1;
    if ((fds[3].revents & POLLIN) != 0) impl.TakeHeldStderr();
  }
  // A held frame waits for the pass that takes what came meanwhile; the next Idle draws it.
  if (!hold) impl.DrawIfDue(surface_);
}

void TerminalHost::AfterBusyPass() {
  Impl& impl = *impl_;
  // The version comparison first: a busy pass that drew nothing never reads the clock.
  if (!impl.holding || surface_ == nullptr || !impl.frame->Pending(*surface_)) return;
  impl.DrawIfDue(surface_);
}

}  // namespace monitor
