// The receiver label on row 22: its state after sequences of ticks, bytes and a port that goes
// and comes back, a chart redraw in that state, and readouts that come out the same whatever
// the label did between them.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "quillet/quillet.h"
#include "tests/support/quillet_rig.h"
#include "tests/support/screen_reader.h"

namespace monitor {
namespace {

struct LabelRig : testing::QuilletRig {
  LabelRig() { StartQuillet(q); }

  // One step and the main loop pass it causes: t a tick, b a byte, l the port lost, r the port
  // back; d a chart redraw (as at the right edge), which is no pass of its own.
  void Step(char step) {
    switch (step) {
      case 't':
        ticker.pending = true;
        break;
      case 'b':
        link.Receive("x");
        break;
      case 'l':
        link.present = false;
        break;
      case 'r':
        link.present = true;
        break;
      case 'd':
        DrawScreen(q);
        return;
    }
    RunQuilletPass(q);
  }

  // S "Z3815A STATUS" in 7, N "NO REPLY" and P "PORT LOST" in 12, - nothing there yet.
  char Shown() const {
    const std::string text = testing::RowText(surface, 22, 5, 13);
    const int ink = testing::CellInkColour(surface, 22, 5);
    if (text == "Z3815A STATUS" && ink == 7) return 'S';
    if (text == "NO REPLY     " && ink == 12) return 'N';
    if (text == "PORT LOST    " && ink == 12) return 'P';
    if (text == "             ") return '-';
    return '?';
  }
};

struct LabelCase {
  const char* legend;
  std::string steps;
  std::string shown;  // after each step
};

TEST(ReceiverLabelTest, FollowsTicksBytesAndThePort) {
  const std::vector<LabelCase> cases = {
      {"a silent receiver: NO REPLY at the third tick", "ttt", "SSN"},
      {"the next byte ends it", "tttbt", "SSNSS"},
      {"a byte between ticks starts the count again", "ttbttt", "SSSSSN"},
      {"a port lost before the first tick shows with the chart screen", "lt", "-P"},
      {"lost and back before three silent ticks", "tblrt", "SSPSS"},
      {"back after three silent ticks: NO REPLY until a byte", "tlttrb", "SPPPNS"},
      {"losing the port wins over NO REPLY", "tttlr", "SSNPN"},
      {"bytes still queued do not end PORT LOST", "tlb", "SPP"},
      {"a chart redraw draws the current state", "tttdltd", "SSNNPPP"},
  };
  for (const LabelCase& c : cases) {
    LabelRig rig;
    std::string shown;
    for (char step : c.steps) {
      rig.Step(step);
      shown += rig.Shown();
    }
    EXPECT_EQ(shown, c.shown) << c.legend;
  }
}

// Two rotations of answers, each after its tick; with the port lost and back around every byte
// the label is redrawn between all the routines, which must come out exactly the same.
void AnswerTwoRotations(LabelRig& rig, bool disturb) {
  constexpr std::array<std::string_view, 6> kAnswers = {"+0012345", "+2.50E-09",         "+8",
                                                        "+0",       "T2202612211305+00", "+11"};
  for (int tick = 0; tick < 12; ++tick) {
    rig.Step('t');
    const std::string bytes =
        "scpi > *CLS\r\n" + std::string(kAnswers[static_cast<std::size_t>(tick % 6)]) + "\r\n";
    for (char byte : bytes) {
      rig.link.Receive(std::string_view(&byte, 1));
      RunQuilletPass(rig.q);
      if (disturb) {
        rig.Step('l');
        rig.Step('r');
      }
    }
  }
}

TEST(ReceiverLabelTest, RedrawsLeaveTheReadoutsAlone) {
  LabelRig plain;
  LabelRig disturbed;
  AnswerTwoRotations(plain, false);
  AnswerTwoRotations(disturbed, true);
  ASSERT_EQ(disturbed.Shown(), 'S');
  EXPECT_EQ(testing::RowText(plain.surface, 21, 1, 80),
            testing::RowText(disturbed.surface, 21, 1, 80));
  int differing = 0;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x)
      differing += plain.surface.Pixel(x, y) != disturbed.surface.Pixel(x, y);
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(plain.surface.TextColour(), disturbed.surface.TextColour());
}

}  // namespace
}  // namespace monitor
