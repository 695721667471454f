// The receiver label on row 22 of the chart screen: "Z3815A STATUS" while the receiver answers,
// "PORT LOST" or "NO REPLY" by the rules both monitors share (runtime/receiver_watch.h).
#include <string>
#include <string_view>

#include "quillet/quillet.h"

namespace monitor {
namespace {

constexpr int kLabelRow = 22;
constexpr int kLabelColumn = 5;
constexpr int kAnsweringColour = 7;
constexpr std::string_view kAnsweringText = "Z3815A STATUS";

bool ChartScreenShown(const Quillet& q) {
  return q.pollStep != -1;  // the first tick draws it
}

}  // namespace

void CountTickForLabel(Quillet& q) {
  q.receiverWatch.CountTick();
}

void CountByteForLabel(Quillet& q) {
  q.receiverWatch.CountByte();
}

void UpdateReceiverLabel(Quillet& q) {
  const ReceiverState before = q.receiverWatch.State();
  if (!q.receiverWatch.Update(q.link.PortPresent())) return;
  if (q.observer != nullptr) q.observer->ReceiverStateChanged(before, q.receiverWatch.State());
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

std::string_view ReceiverLabelText(ReceiverState state) {
  const std::string_view trouble = TroubleText(state);
  return trouble.empty() ? kAnsweringText : trouble;
}

void DrawReceiverLabel(Quillet& q) {
  const ReceiverState state = q.receiverWatch.State();
  const bool answering = state == ReceiverState::kAnswering;
  std::string text(ReceiverLabelText(state));
  // Padded to the label's 13 columns, so it covers whatever stood there before.
  text.resize(kAnsweringText.size(), ' ');
  DisplaySurface& s = q.surface;
  s.SetTextColour(answering ? kAnsweringColour : kReceiverTroubleColour);
  s.MoveCursor(kLabelRow, kLabelColumn);
  s.WriteText(text);
}

}  // namespace monitor
