// The receiver label on row 22 of the chart screen: "Z3815A STATUS" while the receiver answers,
// "PORT LOST" while the port is away and "NO REPLY" after three ticks in a row without a byte,
// so that a screen left alone for days never passes old readings off as live ones.
#include <string_view>

#include "quillet/quillet.h"

namespace monitor {
namespace {

constexpr int kLabelRow = 22;
constexpr int kLabelColumn = 5;
constexpr int kAnsweringColour = 7;
constexpr int kTroubleColour = 12;
// Each text fills the label's 13 columns, so it covers whatever stood there before.
constexpr std::string_view kAnsweringText = "Z3815A STATUS";
constexpr std::string_view kNoReplyText = "NO REPLY     ";
constexpr std::string_view kPortLostText = "PORT LOST    ";
static_assert(kNoReplyText.size() == kAnsweringText.size());
static_assert(kPortLostText.size() == kAnsweringText.size());

struct LabelLook {
  int colour;
  std::string_view text;
};

LabelLook LookOf(ReceiverState state) {
  switch (state) {
    case ReceiverState::kNoReply:
      return {kTroubleColour, kNoReplyText};
    case ReceiverState::kPortLost:
      return {kTroubleColour, kPortLostText};
    case ReceiverState::kAnswering:
      break;
  }
  return {kAnsweringColour, kAnsweringText};
}

ReceiverState StateNow(Quillet& q) {
  if (!q.link.PortPresent()) return ReceiverState::kPortLost;
  if (q.ticksWithoutByte >= kSilentTicksForNoReply) return ReceiverState::kNoReply;
  return ReceiverState::kAnswering;
}

bool ChartScreenShown(const Quillet& q) {
  return q.pollStep != -1;  // the first tick draws it
}

}  // namespace

void CountTickForLabel(Quillet& q) {
  if (q.ticksWithoutByte < kSilentTicksForNoReply) ++q.ticksWithoutByte;
}

void CountByteForLabel(Quillet& q) {
  q.ticksWithoutByte = 0;
}

void UpdateReceiverLabel(Quillet& q) {
  const ReceiverState now = StateNow(q);
  if (now == q.receiverState) return;
  const ReceiverState before = q.receiverState;
  q.receiverState = now;
  if (q.observer != nullptr) q.observer->ReceiverStateChanged(before, now);
  if (!ChartScreenShown(q)) return;
  // Drawn between other routines: the cursor and colour they left are put back.
  DisplaySurface& s = q.surface;
  const int colour = s.TextColour();
  const int row = s.CursorRow();
  const int column = s.CursorColumn();
  DrawReceiverLabel(q);
  s.SetTextColour(colour);
  // Column 81 (a full line) cannot be set again; every routine that writes moves the cursor first.
  if (column <= kTextColumns) s.MoveCursor(row, column);
}

void DrawReceiverLabel(Quillet& q) {
  const LabelLook look = LookOf(q.receiverState);
  DisplaySurface& s = q.surface;
  s.SetTextColour(look.colour);
  s.MoveCursor(kLabelRow, kLabelColumn);
  s.WriteText(look.text);
}

}  // namespace monitor
