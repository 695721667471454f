// The time-code form selected again: after the port comes back, and after a time-code reply that
// is not in F2, at most once per rotation; that reply is still handled as any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillet/quillet.h"
#include "tests/support/quillet_rig.h"

namespace monitor {
namespace {

constexpr std::string_view kSelectF2 = ":PTIM:TCOD:FORM F2";
constexpr std::string_view kF2 = "T2202612211502300000031";
constexpr std::string_view kDayOfYear = "T1 2026 355 15:02:30 00";  // the receiver's default form

struct FormRig : testing::QuilletRig {
  FormRig() { StartQuillet(q); }

  // t a tick, l the port lost, r the port back, p a pass with nothing new; any other step is a
  // reply line, received and handled.
  void Step(const std::string& step) {
    if (step == "t") {
      ticker.pending = true;
    } else if (step == "l") {
      link.present = false;
    } else if (step == "r") {
      link.present = true;
    } else if (step != "p") {
      link.Receive(step + "\r\n");
    }
    do {
      RunQuilletPass(q);
    } while (link.BytesWaiting() > 0);
  }

  // Ticks up to the time-code query of the next rotation (step 4).
  void ToTimeCodeStep() {
    do {
      Step("t");
    } while (q.pollStep != 4);
  }

  int FormCommands() const {
    return static_cast<int>(std::count(link.sent.begin(), link.sent.end(), kSelectF2));
  }
};

struct FormCase {
  const char* legend;
  std::vector<std::string> steps;  // "4" ticks on to the time-code step
  int formCommandsAfterStartUp;
};

TEST(TimeCodeFormTest, SentAgainAfterThePortsReturnAndAfterAReplyInAnotherForm) {
  const std::string f2(kF2), t1(kDayOfYear), longer = f2 + "0";
  const std::vector<FormCase> cases = {
      {"F2 replies: nothing more", {"4", f2, "4", f2}, 0},
      {"the default form after a restart", {"4", f2, "4", t1, "4", f2}, 1},
      {"F2's letter with another length", {"4", longer}, 1},
      {"an empty reply", {"4", ""}, 1},
      {"two replies in another form in one rotation: once", {"4", t1, t1, "t", t1}, 1},
      {"once in each rotation while the form stays wrong", {"4", t1, "4", t1, "4", t1}, 3},
      {"replies at other steps are not time codes", {"t", t1, "t", t1}, 0},
      {"the port back", {"t", "l", "p", "p", "r", "p", "t"}, 1},
      {"each return", {"t", "l", "r", "t", "l", "r"}, 2},
      {"the return and a later wrong reply", {"t", "l", "r", "4", t1}, 2},
  };
  for (const FormCase& c : cases) {
    FormRig rig;
    ASSERT_EQ(rig.FormCommands(), 1) << "start-up";
    for (const std::string& step : c.steps) {
      if (step == "4") {
        rig.ToTimeCodeStep();
      } else {
        rig.Step(step);
      }
    }
    EXPECT_EQ(rig.FormCommands() - 1, c.formCommandsAfterStartUp) << c.legend;
  }
}

TEST(TimeCodeFormTest, TheReplyInAnotherFormIsHandledAsAnyOther) {
  FormRig rig;
  rig.ToTimeCodeStep();
  rig.Step(std::string(kDayOfYear));
  EXPECT_EQ(rig.q.timeCode, " 2026 355 15");
  EXPECT_EQ(rig.sink.Contents(), "");  // still in the log buffer
  EndQuillet(rig.q);
  EXPECT_EQ(rig.sink.Contents(), "UTC,EFC,PPS\r\n 2026 355 15,");
  // Sent after the reply that showed it, so its echo follows the next prompt.
  EXPECT_EQ(rig.link.sent.back(), kSelectF2);
}

}  // namespace
}  // namespace monitor
