// ParseReply: takes one received line as the answer to the query of the current poll step, stores
// the reading cut from fixed positions of the line, writes its readout, log piece and chart mark,
// and in diagnostic mode echoes the line in the bottom rows.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>

#include "common/fatal_error.h"
#include "numbers/format_using.h"
#include "numbers/parse_number.h"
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
// The readout reads the last 10 characters. The stored value, the dots and the log piece read
// them too when the tenth from the end is a sign (a full-width answer such as -1.234E-08, whose
// sign the last 9 would drop), otherwise the last 9.
constexpr std::size_t kPpsReadoutChars = 10;
constexpr std::size_t kPpsValueChars = 9;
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
void WriteField(DisplaySurface& s, std::string_view field) {
  for (char c : field)
    s.WriteText(std::string_view(&c, 1));
}

// Readout columns: where each one's text starts.
constexpr int kHoldColumn = 5;
constexpr int kSatsColumn = 25;
constexpr int kVisibleColumn = 34;
constexpr int kPpsColumn = 40;
constexpr int kPpsFieldColumn = 46;
constexpr int kPpsUnitColumn = 53;
constexpr int kEfcColumn = 60;
constexpr int kTimeColumn = 29;

// Before a readout of `cells` cells is written from (row, column): the cells its last text took
// beyond that, as far as nothing else has drawn there since, become what a space gives. A
// readout no narrower than the one before writes nothing here. Afterwards, `Taken` records it.
void BlankLeftOver(DisplaySurface& s, int row, int column, int cells, const ReadoutExtent& last) {
  int first = column + cells;
  const int end = column + last.cells;  // one past the last cell taken before
  while (first < end) {
    if (s.CellVersion(row, first) > last.drawnAtVersion) {
      ++first;
      continue;
    }
    int past = first;
    while (past < end && s.CellVersion(row, past) <= last.drawnAtVersion)
      ++past;
    s.MoveCursor(row, first);
    s.WriteText(std::string(static_cast<std::size_t>(past - first), ' '));
    first = past;
  }
}

ReadoutExtent Taken(const DisplaySurface& s, int cells) {
  return {cells, s.Version()};
}

void HandleEfc(Quillet& q, std::string_view line) {
  DisplaySurface& s = q.surface;
  const std::string_view slice = LastChars(line, kEfcChars);
  if (q.loggingActive) {
    q.log.AppendLog(slice);
    q.log.AppendLog(",");
  }
  q.efcValue = ParseNumber(slice);
  const std::string field = FormatUsing("+########", q.efcValue);
  constexpr std::string_view kLabel = "EFC:  ";
  const int cells = static_cast<int>(kLabel.size() + field.size());
  s.SetTextColour(kEfcColour);
  BlankLeftOver(s, kReadoutRow, kEfcColumn, cells, q.efcReadout);
  s.MoveCursor(kReadoutRow, kEfcColumn);
  s.WriteText(kLabel);
  WriteField(s, field);
  q.efcReadout = Taken(s, cells);
  s.EndLine();
  s.SetTextColour(kPlainColour);
  PlotEfc(q);
}

void HandleTimeInterval(Quillet& q, std::string_view line) {
  DisplaySurface& s = q.surface;
  const std::string_view shown = LastChars(line, kPpsReadoutChars);
  const bool signInTenth =
      line.size() >= kPpsReadoutChars && (shown.front() == '+' || shown.front() == '-');
  const std::string_view slice = signInTenth ? shown : LastChars(line, kPpsValueChars);
  if (q.loggingActive) {
    q.log.AppendLog(slice);
    q.log.EndLogLine();
  }
  q.timeIntervalValue = ParseNumber(slice);
  const double nanoseconds = ParseNumber(shown) * kNanosecondsPerSecond;
  if (!std::isfinite(nanoseconds)) throw FatalError(message::kOverflow);
  const std::string field = FormatUsing("+####.#", nanoseconds);
  constexpr std::string_view kLabel = "1PPS: ";
  constexpr std::string_view kUnit = " ns";
  // A field wider than 7 runs under the unit, and past it when wider than 10.
  const int cells = std::max(kPpsUnitColumn + static_cast<int>(kUnit.size()),
                             kPpsFieldColumn + static_cast<int>(field.size())) -
                    kPpsColumn;
  s.SetTextColour(kPpsColour);
  BlankLeftOver(s, kReadoutRow, kPpsColumn, cells, q.ppsReadout);
  s.MoveCursor(kReadoutRow, kPpsFieldColumn);
  s.WriteText("        ");
  s.MoveCursor(kReadoutRow, kPpsColumn);
  s.WriteText(kLabel);
  WriteField(s, field);
  s.MoveCursor(kReadoutRow, kPpsUnitColumn);
  s.WriteText(kUnit);
  q.ppsReadout = Taken(s, cells);
  s.SetTextColour(kPlainColour);
  PlotTimeInterval(q);
}

void HandleTracked(Quillet& q, std::string_view line) {
  DisplaySurface& s = q.surface;
  q.trackedCount = ToSingle(ParseNumber(LastChars(line, kTrackedChars)));
  q.avgTracked =
      ToSingle((static_cast<double>(q.avgTracked) + static_cast<double>(q.trackedCount)) / 2.0);
  const std::string field = FormatUsing("##", q.trackedCount);
  constexpr std::string_view kLabel = "SATS: ";
  const int cells = static_cast<int>(kLabel.size() + field.size());
  s.SetTextColour(kSatsColour);
  BlankLeftOver(s, kReadoutRow, kSatsColumn, cells, q.trackedReadout);
  s.MoveCursor(kReadoutRow, kSatsColumn);
  s.WriteText(kLabel);
  WriteField(s, field);
  q.trackedReadout = Taken(s, cells);
  s.SetTextColour(kPlainColour);
  PlotTracked(q);
}

void HandleHoldover(Quillet& q, std::string_view line) {
  DisplaySurface& s = q.surface;
  q.holdoverValue = ToSingle(ParseNumber(LastChars(line, kHoldoverChars)));
  s.SetTextColour(kHoldColour);
  s.MoveCursor(kReadoutRow, kHoldColumn);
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
  // Written as separate texts; a short time code leaves pieces empty and the rest moves left.
  const std::string_view pieces[] = {"  ", Middle(code, 1, 4),  "/",     Middle(code, 5, 2),
                                     "/",  Middle(code, 7, 2),  " ",     Middle(code, 9, 2),
                                     ":",  Middle(code, 11, 2), " UTC  "};
  int cells = 0;
  for (std::string_view piece : pieces)
    cells += static_cast<int>(piece.size());
  s.SetTextColour(kTimeColour);
  BlankLeftOver(s, kTimeRow, kTimeColumn, cells, q.timeReadout);
  s.MoveCursor(kTimeRow, kTimeColumn);
  for (std::string_view piece : pieces)
    s.WriteText(piece);
  q.timeReadout = Taken(s, cells);
  s.SetTextColour(kPlainColour);
  CheckTimeCodeForm(q, line);
}

void HandleVisible(Quillet& q, std::string_view line) {
  DisplaySurface& s = q.surface;
  q.visibleCount = ToSingle(ParseNumber(LastChars(line, kVisibleChars)));
  PlotVisible(q);
  const std::string field = FormatUsing("##", q.visibleCount);
  const int cells = 1 + static_cast<int>(field.size());
  s.SetTextColour(kVisibleColour);
  BlankLeftOver(s, kReadoutRow, kVisibleColumn, cells, q.visibleReadout);
  s.MoveCursor(kReadoutRow, kVisibleColumn);
  s.WriteText("/");
  WriteField(s, field);
  q.visibleReadout = Taken(s, cells);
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

QuilletReading ReadingOf(const Quillet& q, std::string_view line) {
  QuilletReading reading;
  reading.step = q.pollStep;
  reading.query = PollQuery(q.pollStep);
  reading.reply = line;
  switch (q.pollStep) {
    case 0:
      reading.value = q.efcValue;
      break;
    case 1:
      reading.value = q.timeIntervalValue;
      break;
    case 2:
      reading.value = static_cast<double>(q.trackedCount);
      reading.singlePrecision = true;
      break;
    case 3:
      reading.value = static_cast<double>(q.holdoverValue);
      reading.singlePrecision = true;
      break;
    case 4:
      reading.timeCode = q.timeCode;
      break;
    default:
      reading.value = static_cast<double>(q.visibleCount);
      reading.singlePrecision = true;
      break;
  }
  return reading;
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
  if (q.observer != nullptr && q.pollStep >= 0) q.observer->ReadingHandled(ReadingOf(q, line));

  q.surface.SetTextColour(kEchoColour);
  if (q.DiagnosticMode()) EchoLine(q, line);
  q.surface.SetTextColour(kPlainColour);
}

}  // namespace monitor
