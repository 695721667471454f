// DrawInfoPanel: the legend on rows 23..29 that says what each coloured readout means. In
// diagnostic mode those rows belong to the query and reply echo, so only the colour is set.
#include <array>
#include <string_view>

#include "quillet/quillet.h"

namespace monitor {
namespace {

constexpr int kPanelRow = 23;
constexpr int kPanelColumn = 1;
// Every later writer may count on this colour.
constexpr int kColourAfterPanel = 15;

struct PanelPiece {
  int colour;
  std::string_view text;
  bool endsLine;
};

// The labels carry the colour of their readouts; "TIME: " stays in the plain text colour.
constexpr std::array<PanelPiece, 16> kPanelPieces = {{
    {15, "Program Information:", true},
    {8, "      Six HP Z3815A parameters are interrogated, color-coordinated and plotted.", true},
    {kHoldColour, "HOLD: ", false},
    {8, "Indicates operating in ", false},
    {kHoldColour, "Holdover!", false},
    {8, " status or operating ", false},
    {15, "LOCK", false},
    {8, "ed to GPS.", true},
    {kSatsColour, "SATS: ", false},
    {8, "Indicates number of satellites used in fix/number of satellites in view.", true},
    {kPpsColour, "1PPS: ", false},
    {8, "Instantaneous and average difference between Z3815A 1PPS and GPS.", true},
    {kEfcColour, "EFC:  ", false},
    {8, "Control value for Z3815A reference. 8 LSBs are plotted.", true},
    {8, "TIME: ", false},
    // The last row is not ended, so row 29 never scrolls the screen.
    {8, "UTC date and time when last interrogated.                      ESC = Exit", false},
}};

}  // namespace

void DrawInfoPanel(Quillet& q) {
  DisplaySurface& s = q.surface;
  if (!q.DiagnosticMode()) {
    s.MoveCursor(kPanelRow, kPanelColumn);
    int colour = -1;
    for (const PanelPiece& piece : kPanelPieces) {
      if (piece.colour != colour) {
        colour = piece.colour;
        s.SetTextColour(colour);
      }
      s.WriteText(piece.text);
      if (piece.endsLine) s.EndLine();
    }
  }
  s.SetTextColour(kColourAfterPanel);
}

}  // namespace monitor
