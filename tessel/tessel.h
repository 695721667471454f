// Tessel, the text monitor: asks the receiver for its status page at every tick and copies every
// byte it sends onto the screen, back at the top-left corner after each prompt and each query.
// Each page is written over the one before; a line end blanks the rest of its row and the prompt
// everything below it, so nothing of an older, longer page stays. Row 30, which no page byte
// reaches, says "PORT LOST" or "NO REPLY" at its right end while the page is stale.
// Pure: it talks to the outside only through the surface, the settings source, the link and the
// ticker, so tests drive it byte by byte and tick by tick.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "display/display_surface.h"
#include "link/link.h"
#include "link/settings.h"
#include "runtime/main_loop.h"
#include "runtime/receiver_watch.h"
#include "runtime/ticker.h"

namespace monitor {

inline constexpr std::string_view kTesselModuleName = "Tessel";

// Tessel reads only the port, the speed and the seconds between ticks.
inline constexpr int kTesselSettingsItemCount = 3;
// The prompt is seven bytes, so the tail window holds the last seven received.
inline constexpr std::size_t kTailWindowLength = 7;

struct TesselDevices {
  DisplaySurface& surface;
  SettingsSource& settingsSource;
  Link& link;
  Ticker& ticker;
};

struct Tessel {
  explicit Tessel(const TesselDevices& devices)
      : surface(devices.surface),
        settingsSource(devices.settingsSource),
        link(devices.link),
        ticker(devices.ticker) {}

  DisplaySurface& surface;
  SettingsSource& settingsSource;
  Link& link;
  Ticker& ticker;

  std::string comPort;
  std::string baudRate;
  float updateRate = 0.0f;
  int pollInterval = 0;
  bool firstTick = true;
  std::string tailWindow;  // the last 7 received bytes, line feeds included
  bool linkOpen = false;
  ReceiverWatch receiverWatch;  // what the stale-page label on row 30 says
};

// Every start-up step, in order, up to the main loop. Throws FatalError.
void StartTessel(Tessel& t);
// One pass of the main loop: the tick if one is pending, then one byte, else one key.
PassOutcome RunTesselPass(Tessel& t);
void HandleReceivedByte(Tessel& t, std::uint8_t byte);
void StatusTick(Tessel& t);
// ESC or a stop signal: the link closed as CloseLink does, the display given back; nothing sent.
void EndTessel(Tessel& t);
// For the fatal error report: the link closed as CloseLink does, if it was opened.
void CloseTesselFiles(Tessel& t);

}  // namespace monitor
