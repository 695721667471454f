// PollTick: one reading asked for per tick, in a fixed rotation of six queries, each after a status
// clear. The first run swaps the start-up screen for the chart screen; in diagnostic mode each run
// echoes its query in the bottom rows.
#include <array>
#include <string>
#include <string_view>

#include "link/receiver_commands.h"
#include "numbers/format_using.h"
#include "quillet/quillet.h"

namespace monitor {
namespace {

// Indexed by pollStep; ParseReply reads the answer by the same index.
constexpr std::array<std::string_view, 6> pollQueries = {
    ":DIAG:ROSC:EFC:ABS?",           // EFC control value
    ":PTIM:TINT?",                   // 1PPS to GPS time interval
    ":PTIM:GPS:SAT:TRAC:COUN?",      // satellites tracked
    ":ROSC:HOLD:DUR?",               // holdover duration
    ":PTIM:TCOD?",                   // UTC time code
    ":PTIM:GPS:SAT:VIS:PRED:COUN?",  // satellites predicted visible
};
constexpr int kLastPollStep = static_cast<int>(pollQueries.size()) - 1;

constexpr int kPollColour = 8;

// Diagnostic echo: row 24 + pollStep, step digit in column 2, query from column 6. The blanking
// stops at column 34 so that the reply echo further right stays.
constexpr int kEchoColumn = 2;
constexpr std::size_t kEchoBlankWidth = 33;
constexpr std::string_view kEchoGap = "   ";

void EchoQuery(DisplaySurface& s, int pollStep, std::string_view query) {
  const int row = kEchoFirstRow + pollStep;
  s.MoveCursor(row, kEchoColumn);
  s.WriteText(std::string(kEchoBlankWidth, ' '));
  s.MoveCursor(row, kEchoColumn);
  for (char c : FormatUsing("#", static_cast<float>(pollStep + 1))) {
    s.WriteText(std::string_view(&c, 1));
  }
  s.WriteText(kEchoGap);
  s.WriteText(query);
}

}  // namespace

std::string_view PollQuery(int pollStep) {
  return pollQueries.at(static_cast<std::size_t>(pollStep));
}

void PollTick(Quillet& q) {
  DisplaySurface& s = q.surface;
  if (q.pollStep == -1) {
    s.ClearScreen();
    q.chartX = kFirstChartColumn;
    DrawScreen(q);
  }
  ++q.pollStep;
  if (q.pollStep > kLastPollStep) q.pollStep = 0;
  if (q.pollStep == 0) q.timeCodeFormSentInRotation = false;

  q.link.SendCommand(kClearStatus);
  const std::string_view query = pollQueries[static_cast<std::size_t>(q.pollStep)];
  s.SetTextColour(kPollColour);
  q.link.SendCommand(query);

  if (q.DiagnosticMode()) EchoQuery(s, q.pollStep, query);
}

}  // namespace monitor
