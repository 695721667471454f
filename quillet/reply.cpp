// ParseReply: takes one received line as the answer to the query of the current poll step, stores
// the reading cut from fixed positions of the line, writes its readout, log piece and chart mark,
// and in diagnostic mode echoes the line in the bottom rows.
#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>

#include "common/fatal_error.h"
#include "display/format_using.h"
#include "link/parse_number.h"
#include "quillet/quillet.h"

namespace monitor {
namespace {

// Text colours of the readouts.
constexpr int kLockColour = 15;
constexpr int kTimeColour = 7;
constexpr int kEchoColour = 8;
constexpr int kPlainColour = 15;

constexpr int kReadoutRow = 21;
constexpr int kTimeRow = 22;

// Where the value stands in each answer line.
constexpr std::size_t kEfcChars = 8;
constexpr std::size_t kPpsChars = 10;  // the readout, the stored value and the log piece alike
constexpr std::size_t kTrackedChars = 2;
constexpr std::size_t kHoldoverChars = 2;
constexpr std::size_t kVisibleChars = 3;
constexpr std::size_t kTimeCodeFirst = 3;
constexpr std::size_t kTimeCodeChars = 12;

constexpr double kNanosecondsPerSecond = 1e9;

// Diagnostic echo: columns 50..72 of row 24 + pollStep (row 23 before the first tick).
constexpr int kEchoColumn = 50;
constexpr std::size_t kEchoWidth = 23;
constexpr std::size_t kEchoLeadSpaces = 12;
constexpr int kEchoRowBeforeFirstTick = 23;

std::string_view LastChars(std::string_view text, std::size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

// Characters first..first+count-1 (counted from 1); shorter or empty when the text ends before.
std::string_view Middle(std::string_view text, std::size_t first, std::size_t count) {
  return text.size() < first ? std::string_view{} : text.substr(first - 1, count);
}

// A single reading keeps the double rounded to single precision; beyond its range is "Overflow".
float ToSingle(double value) {
  if (std::fabs(value) > static_cast<double>(FLT_MAX)) throw FatalError(message::kOverflow);
  return static_cast<float>(value);
}

// A number field goes to the screen one character at a time, so it is never moved as a whole
// to the next row.
template <typename Number>
void WriteField(DisplaySurface& s, std::string_view picture, Number value) {
  for (char c : FormatUsing(picture, value))
    s.WriteText(std::string_view(&c, 1));
}

void HandleEfc(Quillet& q, std::string_view line) {
  DisplaySurface& s = q.surface;
  const std::string_view slice = LastChars(line, kEfcChars);
  if (q.loggingActive) {
    q.log.AppendLog(slice);
    q.log.AppendLog(",");
  }
  q.efcValue = ParseNumber(slice);
  s.SetTextColour(kEfcColour);
  s.MoveCursor(kReadoutRow, 60);
  s.WriteText("EFC:  ");
  WriteField(s, "+########", q.efcValue);
  s.EndLine();
  s.SetTextColour(kPlainColour);
  PlotEfc(q);
}

void HandleTimeInterval(Quillet& q, std::string_view line) {
  DisplaySurface& s = q.surface;
  const std::string_view slice = LastChars(line, kPpsChars);
  if (q.loggingActive) {
    q.log.AppendLog(slice);
    q.log.EndLogLine();
  }
  q.timeIntervalValue = ParseNumber(slice);
  s.SetTextColour(kPpsColour);
  s.MoveCursor(kReadoutRow, 46);
  s.WriteText("        ");
  s.MoveCursor(kReadoutRow, 40);
  s.WriteText("1PPS: ");
  const double nanoseconds = q.timeIntervalValue * kNanosecondsPerSecond;
  if (!std::isfinite(nanoseconds)) throw FatalError(message::kOverflow);
  WriteField(s, "+####.#", nanoseconds);
  s.MoveCursor(kReadoutRow, 53);
  s.WriteText(" ns");
  s.SetTextColour(kPlainColour);
  PlotTimeInterval(q);
}

void HandleTracked(Quillet& q, std::string_view line) {
  DisplaySurface& s = q.surface;
  q.trackedCount = ToSingle(ParseNumber(LastChars(line, kTrackedChars)));
  q.avgTracked =
      ToSingle((static_cast<double>(q.avgTracked) + static_cast<double>(q.trackedCount)) / 2.0);
  s.SetTextColour(kSatsColour);
  s.MoveCursor(kReadoutRow, 25);
  s.WriteText("SATS: ");
  WriteField(s, "##", q.trackedCount);
  s.SetTextColour(kPlainColour);
  PlotTracked(q);
}

void HandleHoldover(Quillet& q, std::string_view line) {
  DisplaySurface& s = q.surface;
  q.holdoverValue = ToSingle(ParseNumber(LastChars(line, kHoldoverChars)));
  s.SetTextColour(kHoldColour);
  s.MoveCursor(kReadoutRow, 5);
  s.WriteText("HOLD: ");
  if (q.holdoverValue > 0.0f) {
    PlotHoldover(q);
    s.WriteText("Holdover!");
  } else {
    s.SetTextColour(kLockColour);
    s.WriteText("LOCK      ");
  }
  s.SetTextColour(kPlainColour);
}

void HandleTimeCode(Quillet& q, std::string_view line) {
  DisplaySurface& s = q.surface;
  q.loggingActive = true;
  q.timeCode = std::string(Middle(line, kTimeCodeFirst, kTimeCodeChars));
  q.log.AppendLog(q.timeCode);
  q.log.AppendLog(",");
  const std::string_view code = q.timeCode;
  s.SetTextColour(kTimeColour);
  s.MoveCursor(kTimeRow, 29);
  s.WriteText("  ");
  s.WriteText(Middle(code, 1, 4));
  s.WriteText("/");
  s.WriteText(Middle(code, 5, 2));
  s.WriteText("/");
  s.WriteText(Middle(code, 7, 2));
  s.WriteText(" ");
  s.WriteText(Middle(code, 9, 2));
  s.WriteText(":");
  s.WriteText(Middle(code, 11, 2));
  s.WriteText(" UTC  ");
  s.SetTextColour(kPlainColour);
}

void HandleVisible(Quillet& q, std::string_view line) {
  DisplaySurface& s = q.surface;
  q.visibleCount = ToSingle(ParseNumber(LastChars(line, kVisibleChars)));
  PlotVisible(q);
  s.SetTextColour(kVisibleColour);
  s.MoveCursor(kReadoutRow, 34);
  s.WriteText("/");
  WriteField(s, "##", q.visibleCount);
  s.SetTextColour(kPlainColour);
}

void EchoLine(Quillet& q, std::string_view line) {
  DisplaySurface& s = q.surface;
  const int row = q.pollStep < 0 ? kEchoRowBeforeFirstTick : kEchoFirstRow + q.pollStep;
  s.MoveCursor(row, kEchoColumn);
  s.WriteText(std::string(kEchoWidth, ' '));
  s.MoveCursor(row, kEchoColumn);
  const std::string padded = std::string(kEchoLeadSpaces, ' ') + std::string(line);
  s.WriteText(LastChars(padded, kEchoWidth));
}

}  // namespace

void ParseReply(Quillet& q) {
  const std::string_view line = q.lineBuffer;
  // The receiver's echo of a query, and its prompt lines.
  if (!line.empty() && line.back() == '?') return;
  if (line.substr(0, 4) == "scpi") return;

  switch (q.pollStep) {
    case 0:
      HandleEfc(q, line);
      break;
    case 1:
      HandleTimeInterval(q, line);
      break;
    case 2:
      HandleTracked(q, line);
      break;
    case 3:
      HandleHoldover(q, line);
      break;
    case 4:
      HandleTimeCode(q, line);
      break;
    case 5:
      HandleVisible(q, line);
      break;
    default:
      break;
  }

  q.surface.SetTextColour(kEchoColour);
  if (q.DiagnosticMode()) EchoLine(q, line);
  q.surface.SetTextColour(kPlainColour);
}

}  // namespace monitor
