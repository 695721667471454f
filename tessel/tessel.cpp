// Tessel's start-up, main loop pass, byte handling and tick routine.
#include "tessel/tessel.h"

#include <array>
#include <cmath>

#include "common/fatal_error.h"
#include "common/rounding.h"
#include "link/parse_number.h"
#include "link/receiver_commands.h"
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
  if (ticked) StatusTick(t);
  if (t.link.BytesWaiting() > 0) {
    HandleReceivedByte(t, t.link.ReadByte());
    return PassOutcome::kBusy;
  }
  const std::string key = t.surface.ReadKey();
  if (key == kEscapeKey) return PassOutcome::kEscape;
  return (ticked || !key.empty()) ? PassOutcome::kBusy : PassOutcome::kIdle;
}

void HandleReceivedByte(Tessel& t, std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  t.tailWindow.push_back(c);
  if (t.tailWindow.size() > kTailWindowLength) t.tailWindow.erase(0, 1);
  if (byte != kLineFeed) t.surface.WriteText(std::string_view(&c, 1));
  if (t.tailWindow == kPrompt) t.surface.MoveCursor(1, 1);
}

void StatusTick(Tessel& t) {
  if (t.firstTick) t.surface.ClearScreen();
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
