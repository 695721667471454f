// Quillet's start-up sequence, one pass of its main loop, the gathering of received bytes into
// lines, and the two ways out: ESC (or a stop signal) and the fatal error report.
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "common/fatal_error.h"
#include "common/rounding.h"
#include "numbers/parse_number.h"
#include "quillet/quillet.h"
#include "runtime/poll_interval.h"

namespace monitor {
namespace {

constexpr int kQuilletSettingsItemCount = 4;

// Rows 1..4 keep the colour 15 that OpenDisplay leaves; the rest are in 8.
constexpr std::size_t kSplashTitleRows = 4;
constexpr int kSplashTextColour = 8;
constexpr std::array<std::string_view, 14> kSplash = {
    "",
    "Quillet",
    "",
    "A graphical status monitor for the HP Z3815A GPS frequency and time reference",
    "",
    "Edit Z3815A.SET for COM Port and Update Rate",
    "before starting program for the first time.",
    "",
    "This program may be used, copied and passed on free of charge, changed or not,",
    "and comes with no warranty of any kind. This program",
    "needs 640x480 colour graphics and should work with any version of Windows(TM).",
    "It is intended only for the HP Z3815A. Use it at your own risk.",
    "",
    "Please wait for first readings...",
};

// The start-up palette. Cream and black are given as colour values, rose and white as the texts
// the program holds them in.
constexpr int kCreamAttribute = 0;
constexpr std::int64_t kCreamColourValue = 3489599;  // red 63, green 63, blue 53
constexpr int kRoseAttribute = 14;
constexpr std::string_view kRoseColourText = "&H28283F";
constexpr int kBlackAttribute = 15;
constexpr std::int64_t kBlackColourValue = 0;
constexpr int kWhiteAttribute = 1;
constexpr std::string_view kWhiteColourText = "&H3F3F3F";

constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kFirstPrintable = 32;
constexpr std::size_t kLineBufferBytes = 27;

}  // namespace

void StartQuillet(Quillet& q) {
  DisplaySurface& s = q.surface;
  s.ClearScreen();  // before the surface is open: clears the console
  s.OpenDisplay();

  for (std::size_t row = 0; row < kSplash.size(); ++row) {
    if (row == kSplashTitleRows) s.SetTextColour(kSplashTextColour);
    s.WriteText(kSplash[row]);
    s.EndLine();
  }
  s.ClearScreen();

  s.SetPaletteEntry(kCreamAttribute, kCreamColourValue);
  s.SetPaletteEntry(kRoseAttribute, RoundToInt32(ParseNumber(kRoseColourText)));
  s.SetPaletteEntry(kBlackAttribute, kBlackColourValue);
  s.SetPaletteEntry(kWhiteAttribute, RoundToInt32(ParseNumber(kWhiteColourText)));

  // The settings are not read yet, so the panel shows even when diagnostic mode is asked for.
  DrawInfoPanel(q);

  q.loggingActive = false;
  q.pollStep = -1;

  q.settings = q.settingsSource.ReadSettings(kQuilletSettingsItemCount);

  q.link.OpenLink(q.settings.comPort, q.settings.baudRate);
  q.linkOpen = true;

  q.pollInterval = PollIntervalSeconds(q.settings.updateRate);
  q.ticker.Start(q.pollInterval);

  SelectTimeCodeForm(q);

  q.log.CreateLog();
}

PassOutcome RunQuilletPass(Quillet& q) {
  FollowPortForTimeCodeForm(q);
  const bool ticked = q.ticker.TakePending();
  if (ticked) {
    CountTickForLabel(q);
    PollTick(q);
    if (q.observer != nullptr) q.observer->Ticked();
  }
  if (q.link.BytesWaiting() > 0) {
    HandleReceivedByte(q, q.link.ReadByte());
    CountByteForLabel(q);
    UpdateReceiverLabel(q);
    return PassOutcome::kBusy;
  }
  // Also after a wake that only says the port went away or came back.
  UpdateReceiverLabel(q);
  const std::string key = q.surface.ReadKey();
  if (key == kEscapeKey) return PassOutcome::kEscape;
  return (ticked || !key.empty()) ? PassOutcome::kBusy : PassOutcome::kIdle;
}

void HandleReceivedByte(Quillet& q, std::uint8_t byte) {
  if (byte == kCarriageReturn) {
    if (q.lineDamaged) ++q.lineErrors;
    q.lineDamaged = false;
    ParseReply(q);
    q.lineBuffer.clear();
  } else if (byte >= kFirstPrintable) {
    q.lineBuffer.push_back(static_cast<char>(byte));
    if (q.lineBuffer.size() > kLineBufferBytes) q.lineBuffer.erase(0, 1);
  } else if (byte != kLineFeed) {
    q.lineDamaged = true;
  }
  // Every other control byte, line feed included, is dropped; only a line feed is expected.
}

void EndQuillet(Quillet& q) {
  if (q.linkOpen) {
    q.linkOpen = false;
    q.link.CloseLink();
  }
  q.log.CloseLog();
  q.surface.CloseDisplay();
}

void CloseQuilletFiles(Quillet& q) {
  // The report is already showing one failure; a second one while closing cannot be shown and
  // must not stop the report from giving the display back.
  try {
    if (q.linkOpen) {
      q.linkOpen = false;
      q.link.CloseLink();
    }
  } catch (const FatalError&) {
  }
  try {
    q.log.CloseLog();
  } catch (const FatalError&) {
  }
}

}  // namespace monitor
