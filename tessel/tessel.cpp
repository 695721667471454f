// Tessel's start-up, main loop pass, byte handling and tick routine.
#include "tessel/tessel.h"

#include <array>
#include <cmath>
#include <string>

#include "common/fatal_error.h"
#include "common/rounding.h"
#include "link/receiver_commands.h"
#include "numbers/parse_number.h"
#include "runtime/poll_interval.h"

namespace monitor {
namespace {

constexpr int kSplashAttribute = 1;
constexpr int kReceiverTextAttribute = 15;
constexpr int kBackgroundAttribute = 0;
// Held as texts and converted when the palette is set: pale cream and dark olive.
constexpr std::string_view kBackgroundColour = "&H383F3F";
constexpr std::string_view kReceiverTextColour = "&H002020";
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;

constexpr std::array<std::string_view, 10> kSplash = {
    "",
    "Tessel for older computers",
    "",
    "A status page monitor for the HP Z3815A GPS frequency and time reference",
    "",
    "Edit Z3815A.SET for COM Port and Update Rate",
    "before starting program for the first time.",
    "",
    "Press ESC to quit...",
    "",
};

// Cells row, first..last to what a space in the text colour gives, leaving the cursor where the
// last space put it. Cells that already show exactly that are not written again, so a page that
// repeats the one before changes nothing on the screen there.
void BlankCells(DisplaySurface& s, int row, int first, int last) {
  const CellContent space{CellContent::Kind::kGlyph, ' ',
                          static_cast<std::uint8_t>(s.TextColour())};
  while (first <= last && s.Cell(row, first) == space)
    ++first;
  while (last >= first && s.Cell(row, last) == space)
    --last;
  if (first > last) return;
  s.MoveCursor(row, first);
  // Exactly the room left from `first`, so the line-fit rule never ends the line.
  s.WriteText(std::string(static_cast<std::size_t>(last - first + 1), ' '));
}

// Before a carriage return ends a line: the rest of the row, so that nothing of a longer line of
// the page before stays beside it. A full row has nothing left to blank, but there the carriage
// return ends two lines (the line-fit rule, then the character): the first is done here, so that
// the empty row it leaves is blanked too, and the character then ends only that one.
void BlankRestOfRow(DisplaySurface& s) {
  if (s.CursorColumn() == kLineFullColumn) s.EndLine();
  const int row = s.CursorRow();
  const int column = s.CursorColumn();
  BlankCells(s, row, column, kTextColumns);
  s.MoveCursor(row, column);
}

// After the prompt: every cell after it to the end of the scroll region, where a longer page
// before this one may have left lines. The cursor goes home next, so it is not put back.
void BlankBelowPrompt(DisplaySurface& s) {
  const int row = s.CursorRow();
  if (row > kScrollRegionLastRow) return;
  if (s.CursorColumn() != kLineFullColumn) BlankCells(s, row, s.CursorColumn(), kTextColumns);
  for (int below = row + 1; below <= kScrollRegionLastRow; ++below)
    BlankCells(s, below, 1, kTextColumns);
}

// The stale-page label: right-aligned on row 30, wide enough for the longest text, so that each
// text covers the one before. Drawn without moving the cursor, which may be anywhere in the page.
constexpr int kStaleLabelRow = kTextRows;
constexpr std::size_t kStaleLabelCells = 9;  // "PORT LOST"
constexpr int kStaleLabelColumn = kLineFullColumn - static_cast<int>(kStaleLabelCells);

void DrawStaleLabel(Tessel& t) {
  std::string text(TroubleText(t.receiverWatch.State()));
  text.insert(0, kStaleLabelCells - text.size(), ' ');
  t.surface.WriteTextAt(kStaleLabelRow, kStaleLabelColumn, kReceiverTroubleColour, text);
}

void UpdateStaleLabel(Tessel& t) {
  if (t.receiverWatch.Update(t.link.PortPresent())) DrawStaleLabel(t);
}

}  // namespace

void StartTessel(Tessel& t) {
  DisplaySurface& s = t.surface;
  s.ClearScreen();  // before the surface is open: clears the console
  s.OpenDisplay();
  s.SetTextGrid(kTextColumns, kTextRows);
  s.SetTextColour(kSplashAttribute);
  for (std::string_view row : kSplash) {
    s.WriteText(row);
    s.EndLine();
  }
  s.SetPaletteEntry(kBackgroundAttribute, RoundToInt32(ParseNumber(kBackgroundColour)));
  s.SetPaletteEntry(kReceiverTextAttribute, RoundToInt32(ParseNumber(kReceiverTextColour)));
  s.SetTextColour(kReceiverTextAttribute);
  t.firstTick = true;

  Settings settings = t.settingsSource.ReadSettings(kTesselSettingsItemCount);
  t.comPort = std::move(settings.comPort);
  t.baudRate = std::move(settings.baudRate);
  t.updateRate = settings.updateRate;

  t.link.OpenLink(t.comPort, t.baudRate);
  t.linkOpen = true;

  t.pollInterval = PollIntervalSeconds(t.updateRate);
  t.ticker.Start(t.pollInterval);

  t.link.SendCommand(kClearStatus);
}

PassOutcome RunTesselPass(Tessel& t) {
  const bool ticked = t.ticker.TakePending();
  if (ticked) {
    t.receiverWatch.CountTick();
    StatusTick(t);
  }
  if (t.link.BytesWaiting() > 0) {
    HandleReceivedByte(t, t.link.ReadByte());
    t.receiverWatch.CountByte();
    UpdateStaleLabel(t);
    return PassOutcome::kBusy;
  }
  // Also after a wake that only says the port went away or came back.
  UpdateStaleLabel(t);
  const std::string key = t.surface.ReadKey();
  if (key == kEscapeKey) return PassOutcome::kEscape;
  return (ticked || !key.empty()) ? PassOutcome::kBusy : PassOutcome::kIdle;
}

void HandleReceivedByte(Tessel& t, std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  t.tailWindow.push_back(c);
  if (t.tailWindow.size() > kTailWindowLength) t.tailWindow.erase(0, 1);
  if (byte == kCarriageReturn) BlankRestOfRow(t.surface);
  if (byte != kLineFeed) t.surface.WriteText(std::string_view(&c, 1));
  if (t.tailWindow == kPrompt) {
    BlankBelowPrompt(t.surface);
    t.surface.MoveCursor(1, 1);
  }
}

void StatusTick(Tessel& t) {
  if (t.firstTick) {
    t.surface.ClearScreen();
    // A port lost during the splash stays said.
    if (t.receiverWatch.State() != ReceiverState::kAnswering) DrawStaleLabel(t);
  }
  t.firstTick = false;
  t.link.SendCommand(kStatusPageQuery);
  t.surface.MoveCursor(1, 1);
}

void CloseTesselFiles(Tessel& t) {
  if (!t.linkOpen) return;
  t.linkOpen = false;
  t.link.CloseLink();
}

void EndTessel(Tessel& t) {
  CloseTesselFiles(t);
  t.surface.CloseDisplay();
}

}  // namespace monitor
