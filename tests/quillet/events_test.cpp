// The events worked out from readings and label states: each rule as a table of what comes in and
// the events that must come out, in order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quillet/events.h"

namespace monitor {
namespace {

using State = ReceiverState;

// Feeds an EventDetector scripted sequences of readings, label changes and ticks, and compares the
// events it returns with a list. Input holds any of the three, told apart by its step, and Read,
// Label and kTick build them. EventsOf plays one case through a single detector, so what the
// detector remembers from earlier inputs shapes the later answers, and turns each event into "name
// value" text.
struct Input {
  int step = -1;  // a reading of this step, -1 for a label change to `to`, -2 for a tick
  double value = 0;
  std::string reply;
  State to = State::kAnswering;
};

// An empty reply is replaced by the value in std::to_string form, so 5 would become "5.000000".
// Pass the reply where an expected event quotes it.
Input Read(int step, double value, std::string reply = "") {
  return {step, value, reply.empty() ? std::to_string(value) : reply, {}};
}
Input Label(State to) {
  return {-1, 0, {}, to};
}
const Input kTick{-2, 0, {}, {}};

struct Case {
  const char* legend;
  std::optional<double> ppsLimitSeconds;
  std::vector<Input> inputs;
  std::vector<std::string> expected;  // "name value"
};

// Makes a new detector for each case, so nothing carries over from one table row to the next.
std::vector<std::string> EventsOf(const Case& c) {
  EventDetector detector(c.ppsLimitSeconds);
  std::vector<std::string> fired;
  // The detector is given both the old and the new label state. This holds the old one, starts as
  // answering, and moves only on a label change, not on readings or ticks.
  State last = State::kAnswering;
  for (const Input& in : c.inputs) {
    std::vector<QuilletEvent> events;
    // Step 0 is a real reading, so the test is >= 0; -2 and -1 are left for the two other kinds of
    // input.
    if (in.step >= 0) {
      QuilletReading reading;
      reading.step = in.step;
      reading.value = in.value;
      reading.reply = in.reply;
      events = detector.ReadingHandled(reading);
    } else if (in.step == -2) {
      events = detector.Ticked();
    } else {
      events = detector.ReceiverStateChanged(last, in.to);
      last = in.to;
    }
    for (const QuilletEvent& e : events)
      fired.push_back(std::string(EventName(e.kind)) + " " + e.value);
  }
  return fired;
}

// In the tick cases, ticks while the port is lost do not count. After the return to NO REPLY the
// third tick gives no-reply and the fourth gives nothing more. With only two ticks before the
// answer no silence was told, so no reply-back follows either.
TEST(EventDetector, FiresEachChangeOfStateOnceInOrder) {
  constexpr double kNs = 1e-9;
  // The 1PPS case with its 100 ns limit: 99 is inside, and -101 is beyond because the sign does
  // not matter. 90 is under the limit but above 80 % of it, so the state stays beyond and the next
  // 101 is no news. -80 is exactly 80 % and counts as back within. 95 changes nothing, and 101
  // then fires again. This gap keeps a value hovering near the limit from firing on every reading.
  const Case cases[] = {
      {"holdover on and off; a locked start is no news",
       std::nullopt,
       {Read(3, 0, "+0"), Read(3, 0, "+0"), Read(3, 1, "+1"), Read(3, 7, "+7"), Read(3, 0, "+0")},
       {"holdover-start +1", "holdover-end +0"}},
      {"a start in holdover is told at once",
       std::nullopt,
       {Read(3, 12, "+12")},
       {"holdover-start +12"}},
      {"satellites none and back",
       std::nullopt,
       {Read(2, 9, "+9"), Read(2, 0, "+0"), Read(2, 0, "+0"), Read(2, 4, "+4")},
       {"satellites-none +0", "satellites-back +4"}},
      {"other steps fire nothing",
       100 * kNs,
       {Read(0, 0, "+0"), Read(4, 0, "T2..."), Read(5, 0, "+0")},
       {}},
      {"1PPS without a limit fires nothing", std::nullopt, {Read(1, 1.0, "+1.000E+00")}, {}},
      {"1PPS: beyond past the limit either way, within only back inside 80 % of it",
       100 * kNs,
       {Read(1, 99e-9, "a"), Read(1, -101e-9, "b"), Read(1, 90e-9, "c"), Read(1, 101e-9, "d"),
        Read(1, -80e-9, "e"), Read(1, 95e-9, "f"), Read(1, 101e-9, "g")},
       {"pps-beyond b", "pps-within e", "pps-beyond g"}},
      {"silence and its end",
       std::nullopt,
       {Label(State::kNoReply), Label(State::kAnswering)},
       {"no-reply NO REPLY", "reply-back Z3815A STATUS"}},
      {"the port away and back, with bytes at once",
       std::nullopt,
       {Label(State::kPortLost), Label(State::kAnswering)},
       {"port-lost PORT LOST", "port-back Z3815A STATUS"}},
      {"a silence the port went away in: each pair closes",
       std::nullopt,
       {Label(State::kNoReply), Label(State::kPortLost), Label(State::kNoReply),
        Label(State::kAnswering)},
       {"no-reply NO REPLY", "port-lost PORT LOST", "port-back NO REPLY",
        "reply-back Z3815A STATUS"}},
      {"back from a time away to the label's NO REPLY: no-reply only after three silent ticks",
       std::nullopt,
       {Label(State::kPortLost), kTick, kTick, kTick, Label(State::kNoReply), kTick, kTick, kTick,
        kTick, Label(State::kAnswering)},
       {"port-lost PORT LOST", "port-back NO REPLY", "no-reply NO REPLY",
        "reply-back Z3815A STATUS"}},
      {"back from a time away, bytes within three ticks: no silence to tell",
       std::nullopt,
       {Label(State::kPortLost), Label(State::kNoReply), kTick, kTick, Label(State::kAnswering),
        kTick, kTick, kTick},
       {"port-lost PORT LOST", "port-back NO REPLY"}},
      {"ticks alone fire nothing", std::nullopt, {kTick, kTick, kTick, kTick}, {}},
  };
  for (const Case& c : cases) {
    // Compares the whole list, so an extra, missing or misplaced event fails the case; the legend
    // says which one.
    EXPECT_EQ(EventsOf(c), c.expected) << c.legend;
  }
}

TEST(EventDetector, NamesEveryKind) {
  EXPECT_EQ(EventName(EventKind::kHoldoverStart), "holdover-start");
  EXPECT_EQ(EventName(EventKind::kLogFailed), "log-failed");
  // LogFailed is called on the class because it needs no detector state, and the text must come
  // through unchanged. The parentheses around the expected event keep the comma in its braces from
  // splitting the macro's arguments.
  EXPECT_EQ(EventDetector::LogFailed("Disk full: z3801.log: No space left on device"),
            (QuilletEvent{EventKind::kLogFailed, "Disk full: z3801.log: No space left on device"}));
}

}  // namespace
}  // namespace monitor
