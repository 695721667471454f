// What the watchers are told: each reply handled as a reading (with its query, raw line and the
// value stored), the label's changes, and the received lines with control bytes in them; and that
// being watched changes nothing the screen or the log get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillet/quillet.h"
#include "tests/support/quillet_rig.h"

namespace monitor {
namespace {

// Keeps owned copies of a reading's text, so a record can be compared after the call that told it.
// The comparison is exact, doubles included.
struct Told {
  int step;
  std::string query, reply, timeCode;
  double value;
  bool single;
  bool operator==(const Told&) const = default;
};

class Recorder : public QuilletObserver {
 public:
  void ReadingHandled(const QuilletReading& r) override {
    readings.push_back({r.step, std::string(r.query), std::string(r.reply), std::string(r.timeCode),
                        r.value, r.singlePrecision});
  }
  void ReceiverStateChanged(ReceiverState from, ReceiverState to) override {
    states.emplace_back(from, to);
  }
  void Ticked() override { ++ticks; }
  int ticks = 0;
  std::vector<Told> readings;
  std::vector<std::pair<ReceiverState, ReceiverState>> states;
};

// Opens the display and the log without StartQuillet, so a test picks the step and feeds the bytes
// by hand.
class Watched : public testing::QuilletRig {
 public:
  explicit Watched(bool observed) {
    if (observed) q.observer = &recorder;
    surface.OpenDisplay();
    q.log.CreateLog();
  }
  void Feed(std::string_view bytes) {
    for (char c : bytes)
      HandleReceivedByte(q, static_cast<std::uint8_t>(c));
  }
  // Sets the step as a tick would. The CR then hands the line to ParseReply, and the LF is
  // dropped, so it does not begin the next line.
  void Reply(int step, std::string_view line) {
    q.pollStep = step;
    Feed(line);
    Feed("\r\n");
  }
  Recorder recorder;
};

TEST(ReadingObserver, ToldEachReadingWithItsQueryLineAndStoredValue) {
  Watched w(true);
  w.Feed("a line before the first tick\r\n");
  w.Reply(0, "+6104");
  w.Reply(0, "scpi > :PTIM:TINT?");  // an echo
  w.Reply(1, "-1.234E-08");
  w.Reply(2, "+7");
  w.Reply(3, "+0");
  w.Reply(4, "T2202612211740033000039");
  w.Reply(5, "scpi > ");  // a prompt line
  w.Reply(5, "+12");
  // Nine lines go in and six readings come out: the line before any step, the echo and the prompt
  // are not told. At step 4 the text is characters 3..14 of the reply, and the value stays 0.
  const std::vector<Told> expected = {
      {0, ":DIAG:ROSC:EFC:ABS?", "+6104", "", 6104, false},
      {1, ":PTIM:TINT?", "-1.234E-08", "", -1.234e-08, false},
      {2, ":PTIM:GPS:SAT:TRAC:COUN?", "+7", "", 7, true},
      {3, ":ROSC:HOLD:DUR?", "+0", "", 0, true},
      {4, ":PTIM:TCOD?", "T2202612211740033000039", "202612211740", 0, false},
      {5, ":PTIM:GPS:SAT:VIS:PRED:COUN?", "+12", "", 12, true},
  };
  EXPECT_EQ(w.recorder.readings, expected);
}

TEST(ReadingObserver, ToldOfLabelChanges) {
  Watched w(true);
  w.link.present = false;
  UpdateReceiverLabel(w.q);
  // No silent ticks have passed, so the label goes straight back to kAnswering.
  w.link.present = true;
  UpdateReceiverLabel(w.q);
  using S = ReceiverState;
  EXPECT_EQ(w.recorder.states, (std::vector<std::pair<S, S>>{{S::kAnswering, S::kPortLost},
                                                             {S::kPortLost, S::kAnswering}}));
}

TEST(ReadingObserver, CountsLinesWithControlBytesButNotLineEndsOrLongLines) {
  Watched w(true);
  w.Feed("+6104\r\n");
  w.Feed("scpi > :PTIM:GPS:SAT:VIS:PRED:COUN?\r\n");  // longer than 27: cut, no error
  // The literal is split because a hex escape takes every hex digit after it: "\x072" would be the
  // single character 0x72, an "r".
  w.Feed(
      "+1\x07"
      "2\r\n");
  w.Feed("\x1b\x00\r");
  w.Feed(std::string("ok\n\r", 4));
  EXPECT_EQ(w.q.lineErrors, 2);
}

TEST(ReadingObserver, WatchingChangesNoPixelAndNoLogByte) {
  Watched plain(false), watched(true);
  for (Watched* w : {&plain, &watched}) {
    w->q.settings.diagnosticFlag = "1";
    // The time code goes first because it turns logging on; EFC and 1PPS answers before it would
    // not reach the log, leaving less to compare.
    w->Reply(4, "T2202612211740033000039");
    w->Reply(0, "+6104");
    w->Reply(1, "-1.234E-08");
    w->Reply(3, "+5");
    w->q.log.CloseLog();
  }
  EXPECT_EQ(watched.sink.Contents(), plain.sink.Contents());
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x)
      ASSERT_EQ(watched.surface.Pixel(x, y), plain.surface.Pixel(x, y)) << x << "," << y;
}

}  // namespace
}  // namespace monitor
