// DrawScreen: the fixed frame of the chart screen (the white chart area with its reference lines,
// the lower panel, the 1PPS scale labels, the receiver label and the credit), finished by the
// information panel.
// The traces and readouts are drawn over it later; chartX belongs to the callers.
#include <string_view>

#include "quillet/quillet.h"

namespace monitor {
namespace {

constexpr int kBackground = 0;  // cream
constexpr int kChartArea = 1;   // white
constexpr int kFrame = 7;       // light grey
constexpr int kScaleLabelColour = 9;
constexpr int kCreditColour = 7;

constexpr std::string_view kUpperScaleLabel = "+100ns";
constexpr std::string_view kLowerScaleLabel = "-100ns";
// Fills columns 60..74 of row 22 exactly.
constexpr std::string_view kCreditCaption = "Quillet monitor";
static_assert(kCreditCaption.size() == 15);

}  // namespace

void DrawScreen(Quillet& q) {
  DisplaySurface& s = q.surface;
  s.FillBox(0, 0, 639, 305, kFrame);
  s.FillBox(3, 2, 636, 300, kChartArea);
  s.DrawLine(0, 256, 639, 256, kFrame);  // EFC base line
  s.DrawLine(1, 128, 638, 128, kFrame);  // 1PPS zero line
  // The bottom edge lies one row past the screen; the surface clips it.
  s.FillBox(0, 355, 639, 480, kFrame);
  s.FillBox(3, 360, 636, 475, kBackground);

  s.SetTextColour(kScaleLabelColour);
  s.MoveCursor(2, 2);
  s.WriteText(kUpperScaleLabel);
  s.EndLine();
  s.MoveCursor(15, 2);
  s.WriteText(kLowerScaleLabel);
  s.EndLine();

  DrawReceiverLabel(q);
  s.SetTextColour(kCreditColour);
  s.MoveCursor(22, 60);
  s.WriteText(kCreditCaption);

  DrawInfoPanel(q);
}

}  // namespace monitor
