// Quillet, the graphical monitor: its module state and its routines. The routines are plain
// procedures over this one state, as the program is one thread around one loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "display/display_surface.h"
#include "link/link.h"
#include "link/settings.h"
#include "quillet/log.h"
#include "runtime/main_loop.h"
#include "runtime/receiver_watch.h"
#include "runtime/ticker.h"

namespace monitor {

inline constexpr std::string_view kQuilletModuleName = "Quillet";

// Each reading has one colour: its label, its readout and its chart marks.
inline constexpr int kEfcColour = 14;
inline constexpr int kPpsColour = 9;
inline constexpr int kSatsColour = 10;
inline constexpr int kVisibleColour = 2;
inline constexpr int kHoldColour = 12;

// The chart column of the first marks after the chart screen is drawn.
inline constexpr int kFirstChartColumn = 2;
// The diagnostic echo of poll step s (query and reply) stands on row kEchoFirstRow + s.
inline constexpr int kEchoFirstRow = 24;

// The cells a readout's text took when it was last written, from its first column on, and the
// surface version right after: a cell stamped later has been drawn over since and is not its own.
struct ReadoutExtent {
  int cells = 0;
  std::uint64_t drawnAtVersion = 0;
};

// One reply handled as a reading, as the watchers (events, metrics, the record log) are told of it.
struct QuilletReading {
  int step = 0;                  // the poll step 0..5 it was handled under
  std::string_view query;        // that step's query
  std::string_view reply;        // the line as gathered (at most 27 bytes)
  double value = 0.0;            // the stored number (steps 0, 1, 2, 3, 5)
  bool singlePrecision = false;  // stored as a float (steps 2, 3, 5)
  std::string_view timeCode;     // step 4: the stored time code text
};

// Told of what the loop already works out; never changes what the screen or the log get.
class QuilletObserver {
 public:
  virtual ~QuilletObserver() = default;
  virtual void ReadingHandled(const QuilletReading& reading) = 0;
  virtual void ReceiverStateChanged(ReceiverState from, ReceiverState to) = 0;
  virtual void Ticked() = 0;  // after each tick's poll
};

struct QuilletDevices {
  DisplaySurface& surface;
  SettingsSource& settingsSource;
  Link& link;
  Ticker& ticker;
  LogSink& logSink;
};

struct Quillet {
  explicit Quillet(const QuilletDevices& devices)
      : surface(devices.surface),
        settingsSource(devices.settingsSource),
        link(devices.link),
        ticker(devices.ticker),
        log(devices.logSink) {}

  DisplaySurface& surface;
  SettingsSource& settingsSource;
  Link& link;
  Ticker& ticker;
  Log log;

  Settings settings;
  int pollInterval = 0;
  int pollStep = -1;
  std::string lineBuffer;    // the last 27 printable bytes since the last CR
  bool lineDamaged = false;  // a control byte other than LF came within the line being gathered
  long long lineErrors = 0;  // lines that ended so
  QuilletObserver* observer = nullptr;
  bool loggingActive = false;
  bool linkOpen = false;

  // What the receiver label (row 22, columns 5..17) says about the receiver.
  ReceiverWatch receiverWatch;

  // The time-code form (quillet/time_code_form.cpp).
  bool portPresent = true;                  // as the last pass found it
  bool timeCodeFormSentInRotation = false;  // for a reply in another form

  // Chart state.
  int chartX = 0;
  double avgTimeInterval = 0.0;

  // Readings.
  double efcValue = 0.0;
  double timeIntervalValue = 0.0;  // seconds
  float trackedCount = 0.0f;
  float avgTracked = 0.0f;
  float holdoverValue = 0.0f;
  float visibleCount = 0.0f;
  std::string timeCode;  // up to 12 bytes: YYYYMMDDhhmm

  // What each readout took last, so that a narrower one blanks the rest of a wider one before.
  ReadoutExtent efcReadout, ppsReadout, trackedReadout, visibleReadout, timeReadout;

  bool DiagnosticMode() const { return settings.diagnosticFlag == "1"; }
};

// Start-up, loop and ending (quillet/program.cpp).
void StartQuillet(Quillet& q);           // every start-up step, in order, up to the loop
PassOutcome RunQuilletPass(Quillet& q);  // one pass of the main loop
void HandleReceivedByte(Quillet& q, std::uint8_t byte);
void EndQuillet(Quillet& q);  // ESC or stop signal: link closed, log closed, display given back
void CloseQuilletFiles(Quillet& q);  // for the fatal error report: link closed, log written out

void DrawInfoPanel(Quillet& q);            // quillet/info_panel.cpp
void PollTick(Quillet& q);                 // quillet/poll_cycle.cpp
std::string_view PollQuery(int pollStep);  // the query of step 0..5
void DrawScreen(Quillet& q);               // quillet/chart_screen.cpp
void ParseReply(Quillet& q);               // quillet/reply.cpp

// The receiver label (quillet/receiver_label.cpp). Each tick and each received byte is counted;
// UpdateReceiverLabel then redraws the label when its state changed and the chart screen is up.
void CountTickForLabel(Quillet& q);
void CountByteForLabel(Quillet& q);
void UpdateReceiverLabel(Quillet& q);
// Draws the label in its current state; leaves the cursor after it and the label's colour set.
void DrawReceiverLabel(Quillet& q);
// The label's text in each state: "Z3815A STATUS", "NO REPLY" or "PORT LOST".
std::string_view ReceiverLabelText(ReceiverState state);

// The time-code form (quillet/time_code_form.cpp): the set-up command, sent at start-up; again
// once the port is back (FollowPortForTimeCodeForm, every pass); and again after a time-code reply
// that is not in F2 (CheckTimeCodeForm), at most once per rotation (PollTick starts each one).
void SelectTimeCodeForm(Quillet& q);
void FollowPortForTimeCodeForm(Quillet& q);
void CheckTimeCodeForm(Quillet& q, std::string_view line);

// Chart marks (quillet/traces.cpp).
void PlotEfc(Quillet& q);
void PlotTimeInterval(Quillet& q);
void PlotTracked(Quillet& q);
void PlotHoldover(Quillet& q);
void PlotVisible(Quillet& q);

}  // namespace monitor
