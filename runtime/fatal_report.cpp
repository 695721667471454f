// The fatal error report: the message line on the console and the detail on standard error (both
// in a box on the window while it is open), the files closed, a key awaited when a person sits at
// a terminal, the display given back.
#include "runtime/fatal_report.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "host/console.h"

namespace monitor {

namespace {

constexpr std::size_t kModuleNameWidth = 8;
// The box the report is drawn in on the surface: red text and frame on the cream of attribute 0.
// Both programs keep attribute 4 as it starts (levels 42,0,0) and make 0 cream, which gives the
// text a contrast of about 7.6:1; the light grey of the console's colour gives 2.3:1 there.
constexpr int kBoxTextAttribute = 4;
constexpr int kBoxBackgroundAttribute = 0;
constexpr int kBoxFirstColumn = 2;  // the frame's cells; the text stands one cell further in
constexpr int kBoxLastColumn = 79;
constexpr std::size_t kBoxTextColumns = kBoxLastColumn - kBoxFirstColumn - 1;
constexpr std::size_t kBoxMostTextRows = kTextRows - 2;
constexpr std::string_view kHitAnyKey = "Hit any key to return to system";
constexpr int kPauseBeforeKeyWaitMilliseconds = 500;
constexpr int kKeyPollMilliseconds = 50;

// The location written for a failure: segment 1000 for Quillet, 2000 for Tessel, 0F00 for any
// other module; offset 0100 + 10 x (position of the message in this list), 0000 for one not here.
constexpr std::array<std::string_view, 13> kMessageOrder = {message::kFileNotFound,
                                                            message::kPathFileAccessError,
                                                            message::kPermissionDenied,
                                                            message::kInputPastEndOfFile,
                                                            message::kOverflow,
                                                            message::kTypeMismatch,
                                                            message::kBadFileName,
                                                            message::kDeviceUnavailable,
                                                            message::kDeviceIoError,
                                                            message::kCommunicationBufferOverflow,
                                                            message::kIllegalFunctionCall,
                                                            message::kTooManyFiles,
                                                            message::kDiskFull};

std::string Hex4(unsigned value) {
  std::array<char, 5> digits{};
  std::snprintf(digits.data(), digits.size(), "%04X", value & 0xFFFFu);
  return std::string(digits.data(), 4);
}

std::string Location(std::string_view message, std::string_view moduleName) {
  unsigned segment = moduleName == "Quillet" ? 0x1000u : moduleName == "Tessel" ? 0x2000u : 0x0F00u;
  unsigned offset = 0;
  for (std::size_t i = 0; i < kMessageOrder.size(); ++i) {
    if (kMessageOrder[i] == message) {
      offset = 0x0100u + 0x10u * static_cast<unsigned>(i);
      break;
    }
  }
  return Hex4(segment) + ":" + Hex4(offset);
}

std::string ReportLine(std::string_view message, std::string_view moduleName) {
  std::string name(moduleName);
  if (name.size() < kModuleNameWidth) name.resize(kModuleNameWidth, ' ');
  return std::string(message) + " in module " + name + " at address " +
         Location(message, moduleName);
}

// A second failure while the report runs must not stop the report.
template <typename Action>
void IgnoringFailures(Action&& action) {
  try {
    action();
  } catch (const std::exception&) {
  }
}

// "quillet: Z3815A.SET: No such file or directory".
std::string DetailLine(std::string_view moduleName, std::string_view detail) {
  std::string line;
  for (char c : moduleName)
    line.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  line += ": ";
  line += detail;
  return line;
}

// The detail line on standard error, in one write.
void WriteDetailLine(std::string_view moduleName, std::string_view detail) {
  const std::string line = DetailLine(moduleName, detail) + "\n";
  std::fflush(stderr);
  WriteUnlessStalled(STDERR_FILENO, line);
}

// The box's text rows: each line cut into rows of the box's width, at a space where there is one.
std::vector<std::string> BoxRows(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  for (std::string_view rest : lines) {
    while (rest.size() > kBoxTextColumns) {
      std::size_t cut = rest.rfind(' ', kBoxTextColumns);
      if (cut == std::string_view::npos || cut == 0) cut = kBoxTextColumns;
      rows.emplace_back(rest.substr(0, cut));
      rest.remove_prefix(cut);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    rows.emplace_back(rest);
  }
  if (rows.size() > kBoxMostTextRows) rows.resize(kBoxMostTextRows);
  return rows;
}

// A framed box in the middle of the screen, a blank row above and below the text.
void DrawReportBox(DisplaySurface& surface, const std::vector<std::string>& lines) {
  const std::vector<std::string> rows = BoxRows(lines);
  const int boxRows = static_cast<int>(rows.size()) + 2;
  const int firstRow = (kTextRows - boxRows) / 2 + 1;
  const double left = (kBoxFirstColumn - 1) * kCellWidth;
  const double right = kBoxLastColumn * kCellWidth - 1;
  const double top = (firstRow - 1) * kCellHeight;
  const double bottom = (firstRow - 1 + boxRows) * kCellHeight - 1;
  surface.FillBox(left, top, right, bottom, kBoxBackgroundAttribute);
  // The frame runs through the middle of the blank cells around the text.
  const double inset = kCellWidth / 2;
  surface.DrawLine(left + inset, top + inset, right - inset, top + inset, kBoxTextAttribute);
  surface.DrawLine(left + inset, bottom - inset, right - inset, bottom - inset, kBoxTextAttribute);
  surface.DrawLine(left + inset, top + inset, left + inset, bottom - inset, kBoxTextAttribute);
  surface.DrawLine(right - inset, top + inset, right - inset, bottom - inset, kBoxTextAttribute);
  surface.SetTextColour(kBoxTextAttribute);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    surface.MoveCursor(firstRow + 1 + static_cast<int>(i), kBoxFirstColumn + 1);
    surface.WriteText(rows[i]);
  }
}

bool StopCame(const FatalReportContext& context) {
  if (context.stopDescriptor < 0) return false;
  pollfd stop{context.stopDescriptor, POLLIN, 0};
  return poll(&stop, 1, 0) > 0;
}

std::string ReadWindowKey(const FatalReportContext& context) {
  std::string key;
  if (context.readWindowKey) IgnoringFailures([&] { key = context.readWindowKey(); });
  return key;
}

// Waits for one key on the terminal (not echoed) or in the window; keys typed before the prompt
// and its pause are thrown away first.
void WaitForOneKey(const FatalReportContext& context) {
  termios saved{};
  const bool haveSettings = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveSettings) {
    termios keyByKey = saved;
    // Without ISIG a Ctrl-C is a key like any other and ends the wait.
    keyByKey.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    keyByKey.c_cc[VMIN] = 0;
    keyByKey.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &keyByKey);
  }
  // A stop signal ends the pause and the wait, as a key would.
  pollfd pause{context.stopDescriptor, POLLIN, 0};
  const bool stoppedInPause =
      poll(&pause, context.stopDescriptor >= 0 ? 1 : 0, kPauseBeforeKeyWaitMilliseconds) > 0;
  tcflush(STDIN_FILENO, TCIFLUSH);
  while (!ReadWindowKey(context).empty()) {
  }
  while (!stoppedInPause) {
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {context.stopDescriptor, POLLIN, 0}};
    int ready = poll(waits, context.stopDescriptor >= 0 ? 2 : 1, kKeyPollMilliseconds);
    if (ready > 0) {
      if (waits[1].revents != 0) break;
      char key = 0;
      ssize_t got = read(STDIN_FILENO, &key, 1);
      // A hung-up terminal ends the wait too: there is nobody left to press a key.
      if (got != 0 || (waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
    }
    if (!ReadWindowKey(context).empty()) break;
  }
  if (haveSettings) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace

void ReportFatalError(std::string_view message, std::string_view detail,
                      const FatalReportContext& context) {
  const std::string line = ReportLine(message, context.moduleName);
  WriteConsole("\n" + line + "\n");
  if (!detail.empty()) WriteDetailLine(context.moduleName, detail);
  DisplaySurface* surface = context.surface;
  if (surface != nullptr && surface->IsOpen()) {
    std::vector<std::string> lines = {line};
    if (!detail.empty()) lines.push_back(DetailLine(context.moduleName, detail));
    IgnoringFailures([&] { DrawReportBox(*surface, lines); });
  }
  if (context.closeOpenFiles) IgnoringFailures(context.closeOpenFiles);
  if (context.mayWaitForKey && StandardInputAndOutputAreTerminals() && !StopCame(context)) {
    WriteConsole("\n" + std::string(kHitAnyKey));
    WaitForOneKey(context);
    WriteConsole("\n");
  }
  if (surface != nullptr && surface->IsOpen()) {
    IgnoringFailures([&] { surface->CloseDisplay(false); });
  }
}

}  // namespace monitor
