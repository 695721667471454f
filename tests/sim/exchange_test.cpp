// The simulator's exchange driven without a pseudo-terminal: bytes in at chosen times, emissions
// out; framing, every query's answer form, the status page and each misbehaviour.
#include "sim/exchange.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "sim/civil_time.h"

namespace monitor::sim {
namespace {

// The clock's value at time 0. The times passed to an Exchange are seconds after it, so a page
// asked for at 60 shows 20:26:23.
constexpr double kStartUnix = 800223923;  // 1995-05-11 20:25:23 UTC

// Everything due at now, in order.
std::vector<Emission> Drain(Exchange& x, double now) {
  std::vector<Emission> out;
  // TakeNext removes what it returns and gives an empty optional once nothing more is due.
  // Emissions due later stay queued for a later Drain.
  while (auto e = x.TakeNext(now))
    out.push_back(*e);
  return out;
}

std::string Bytes(const std::vector<Emission>& es) {
  std::string s;
  for (const auto& e : es)
    s += e.bytes;
  return s;
}

// Joins the kinds with spaces, as in "echo answer prompt", so one comparison checks the number of
// emissions and their order together.
std::string Kinds(const std::vector<Emission>& es) {
  std::string s;
  for (const auto& e : es)
    s += (s.empty() ? "" : " ") + e.kind;
  return s;
}

// The answer line (without its line end) that one query gets.
std::string Ask(Exchange& x, const std::string& command, double now) {
  // Drain empties all that is due at now, echo and prompt included, before the answer is looked
  // for. The answer must therefore be due at once; a delayed one counts as missing.
  x.Receive(command + "\r", now);
  for (const auto& e : Drain(x, now)) {
    // Cuts the two characters of CR LF, so this helper does not suit an exchange set to lfOnly.
    if (e.kind == "answer") return e.bytes.substr(0, e.bytes.size() - 2);
  }
  ADD_FAILURE() << "no answer to " << command;
  return "";
}

// Takes a fixed number of trailing characters, as a reader of fixed-width fields would: 2
// characters of "+12" give "12", and 2 of "+5" give "+5". A shorter text comes back whole.
std::string Last(const std::string& s, std::size_t n) {
  return s.size() <= n ? s : s.substr(s.size() - n);
}

double Number(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it can't use, so anything left after the number shows up
  // here.
  EXPECT_EQ(*end, '\0') << "not a whole number form: " << text;
  return v;
}

TEST(SimExchange, PromptEchoAnswerPrompt) {
  Exchange x(ExchangeOptions{}, kStartUnix);
  x.Start(0);
  EXPECT_EQ(Bytes(Drain(x, 0)), "scpi > ");

  // A command split over reads, with a stray LF, still makes one line.
  x.Receive("*C", 1);
  // The echo is made for a finished line, not for each character, so nothing is due before the CR.
  EXPECT_TRUE(Drain(x, 1).empty());
  // The LF inside the command is dropped. The text after the CR stays buffered and is completed by
  // the next Receive.
  x.Receive("L\nS\r:PTIM:TI", 1);
  auto out = Drain(x, 1);
  EXPECT_EQ(Bytes(out), "*CLS\r\nscpi > ");
  EXPECT_EQ(Kinds(out), "echo prompt");
  x.Receive("NT?\r", 1);
  out = Drain(x, 1);
  EXPECT_EQ(Kinds(out), "echo answer prompt");
  EXPECT_EQ(out[0].bytes, ":PTIM:TINT?\r\n");
  EXPECT_EQ(out[1].command, ":PTIM:TINT?");
  // Ten characters of reading and the CR LF.
  EXPECT_EQ(out[1].bytes.size(), 12u);

  // Unknown text and an empty line: echo and prompt, nothing else.
  x.Receive("HELLO?\r\r", 2);
  EXPECT_EQ(Bytes(Drain(x, 2)), "HELLO?\r\nscpi > \r\nscpi > ");
}

TEST(SimExchange, OverlongCommandIsCutNotLost) {
  Exchange x(ExchangeOptions{}, kStartUnix);
  // The excess is thrown away up to the CR and does not spill into a second command, so the *CLS
  // behind it is still recognised whole.
  x.Receive(std::string(1000, 'A') + "\r*CLS\r", 0);
  const auto out = Drain(x, 0);
  ASSERT_EQ(Kinds(out), "echo prompt echo prompt");
  EXPECT_EQ(out[0].bytes, std::string(kMaxCommandBytes, 'A') + "\r\n");
  EXPECT_EQ(out[2].bytes, "*CLS\r\n");
}

TEST(SimExchange, QueryAnswersHaveTheFormsTheMonitorsSlice) {
  struct Case {
    const char* command;
    const char* form;
  };
  // The widths matter because fields are cut from the end: a sign and at most seven digits fit the
  // 8 characters taken for EFC below, and the interval fills its 10 exactly.
  const Case cases[] = {
      {":DIAG:ROSC:EFC:ABS?", R"([+-]\d{1,7})"},
      {":PTIM:TINT?", R"([+-]\d\.\d{3}E[+-]\d\d)"},  // exactly 10 characters
      {":PTIM:GPS:SAT:TRAC:COUN?", R"(\+(\d|1[0-2]))"},
      {":ROSC:HOLD:DUR?", R"(\+\d+)"},
      {":PTIM:GPS:SAT:VIS:PRED:COUN?", R"(\+\d{1,2})"},
  };
  // Several seeds, over more than an hour so that holdovers and passes come and go.
  for (std::uint64_t seed : {1u, 2u, 77u}) {
    ExchangeOptions o;
    o.seed = seed;
    Exchange x(o, kStartUnix);
    for (double t = 0; t < 4000; t += 7) {
      for (const Case& c : cases) {
        const std::string a = Ask(x, c.command, t);
        ASSERT_TRUE(std::regex_match(a, std::regex(c.form))) << c.command << " -> " << a;
        ASSERT_NE(a.back(), '?');
      }
      const double tracked = Number(Last(Ask(x, ":PTIM:GPS:SAT:TRAC:COUN?", t), 2));
      const double visible = Number(Last(Ask(x, ":PTIM:GPS:SAT:VIS:PRED:COUN?", t), 3));
      ASSERT_GE(visible, tracked) << "t=" << t;
      const double efc = Number(Last(Ask(x, ":DIAG:ROSC:EFC:ABS?", t), 8));
      ASSERT_LE(std::abs(efc), 40000);
      // The answer is in seconds; the factor makes it nanoseconds, so "+1.234E-08" becomes 12.34
      // against a limit of 100.
      const double ns = Number(Last(Ask(x, ":PTIM:TINT?", t), 10)) * 1e9;
      ASSERT_LE(std::abs(ns), 100) << "t=" << t;
    }
  }
}

TEST(SimExchange, ReadingsMoveButSlowly) {
  Exchange x(ExchangeOptions{}, kStartUnix);
  const double first = Number(Ask(x, ":DIAG:ROSC:EFC:ABS?", 0));
  double previous = first;
  bool moved = false;
  for (int i = 1; i <= 60; ++i) {
    const double efc = Number(Ask(x, ":DIAG:ROSC:EFC:ABS?", i));
    // Bounds the step from one second to the next, while moved compares with the first reading. A
    // slow drift thus passes the one and satisfies the other.
    EXPECT_LE(std::abs(efc - previous), 5);
    moved = moved || efc != first;
    previous = efc;
  }
  EXPECT_TRUE(moved);

  std::vector<std::string> counts;
  for (double t = 0; t < 1800; t += 60)
    counts.push_back(Ask(x, ":PTIM:GPS:SAT:TRAC:COUN?", t));
  // Thirty samples, one a minute. If all equalled the first, the count would be the full size, so
  // inequality proves at least one change.
  EXPECT_NE(std::count(counts.begin(), counts.end(), counts[0]), static_cast<long>(counts.size()));
}

TEST(SimExchange, TimeCodeF2AfterSetUpWithChecksum) {
  EXPECT_EQ(TimeCodeChecksum("T21995051120552330000"), "49");  // the documented example

  const auto start = ParseStartTime("19991231235958");
  ASSERT_TRUE(start);
  // The half second shows that the time code drops fractions: at 0 the clock stands at 23:59:58.5
  // and the code says 58. At 1.6 it stands at 00:00:00.1 of the new year and the code says 00.
  Exchange x(ExchangeOptions{}, static_cast<double>(*start) + 0.5);
  const std::string before = Ask(x, ":PTIM:TCOD?", 0);
  EXPECT_NE(before.substr(0, 2), "T2");

  x.Receive(":PTIM:TCOD:FORM F2\r", 0);
  EXPECT_EQ(Kinds(Drain(x, 0)), "echo prompt");

  struct Case {
    double t;
    const char* expected;  // the 21 characters before the checksum
  };
  for (const Case c : {Case{0, "T21999123123595830000"}, Case{1.6, "T22000010100000030000"}}) {
    const std::string code = Ask(x, ":PTIM:TCOD?", c.t);
    ASSERT_EQ(code.size(), 23u) << code;
    EXPECT_EQ(code.substr(0, 21), c.expected);
    // The last two characters are the checksum of the 21 before them, which makes 23 in all.
    EXPECT_EQ(code.substr(21), TimeCodeChecksum(code.substr(0, 21)));
  }
}

TEST(SimExchange, HoldoverComesOnScheduleAndShowsEverywhere) {
  Exchange x(ExchangeOptions{}, kStartUnix);
  const ReceiverModel& m = x.Model();
  int holdoverSeconds = 0;
  int longest = 0;
  for (int t = 0; t < 4800; ++t) {
    // The model answers for any second directly, without commands being sent through the exchange.
    const int h = m.HoldoverSecondsAt(t);
    if (t < 480) {
      ASSERT_EQ(h, 0) << "no holdover in the first window";
    }
    holdoverSeconds += h > 0;
    longest = std::max(longest, h);
  }
  // The 4800 seconds make ten windows of 480. The first has no holdover, which leaves 9 * 60 = 540
  // seconds.
  EXPECT_EQ(holdoverSeconds, 9 * 60);  // one minute in each of windows 1..9
  EXPECT_EQ(longest, 60);

  ExchangeOptions o;
  o.forceHoldover = true;
  Exchange held(o, kStartUnix);
  held.Receive(":PTIM:TCOD:FORM F2\r", 0);
  Drain(held, 0);
  // A second that has begun counts as a whole one: 36.2 seconds after a holdover that started at 0
  // give 37.
  EXPECT_EQ(Ask(held, ":ROSC:HOLD:DUR?", 36.2), "+37");
  EXPECT_EQ(Ask(held, ":PTIM:GPS:SAT:TRAC:COUN?", 36.2), "+0");
  // Counting from zero, the T2 form has its two-character mark, 14 digits of date and time, and
  // one more digit at 16 before this one.
  EXPECT_EQ(Ask(held, ":PTIM:TCOD?", 36.2)[17], '2');  // FFOM: holdover
}

// Spans asked for on the command line: a holdover switched on and off, a sky with none tracked, a
// 1PPS offset, a silence; each only within its span.
TEST(SimExchange, ScenarioSpansHoldOnlyWithinThemselves) {
  ExchangeOptions o;
  // A span is its start and its length. It includes the start and excludes the end, so this one
  // covers 400 up to but not including 420.
  o.scenario.holdovers.push_back(
      {400, 20});  // inside the first 480 s, which hold no holdover of their own
  o.scenario.noSatellites.push_back({100, 10});
  o.scenario.ppsOffsets.push_back({{200, 10}, 500e-9});
  o.scenario.silences.push_back({300, 5});
  Exchange x(o, kStartUnix);
  Drain(x, 0);
  EXPECT_EQ(Ask(x, ":ROSC:HOLD:DUR?", 399.5), "+0");
  // 5.2 seconds into the span, again counted as a begun second.
  EXPECT_EQ(Ask(x, ":ROSC:HOLD:DUR?", 405.2), "+6");
  EXPECT_EQ(Ask(x, ":PTIM:GPS:SAT:TRAC:COUN?", 405.2), "+0");
  EXPECT_EQ(Ask(x, ":ROSC:HOLD:DUR?", 420), "+0");
  EXPECT_EQ(Ask(x, ":PTIM:GPS:SAT:TRAC:COUN?", 105), "+0");
  EXPECT_NE(Ask(x, ":PTIM:GPS:SAT:TRAC:COUN?", 110), "+0");
  // The span takes away tracking, not the prediction of what is in view.
  EXPECT_NE(Ask(x, ":PTIM:GPS:SAT:VIS:PRED:COUN?", 105), "+0");
  // Four significant digits at this size resolve 0.1 ns, so a tolerance of 1 ns leaves room for
  // rounding.
  EXPECT_NEAR(Number(Ask(x, ":PTIM:TINT?", 205)), 500e-9, 1e-9);
  // Sent within the silence of 300 to 305. Draining at 310 shows that the query is lost, not
  // answered late.
  x.Receive(":PTIM:TINT?\r", 302);
  EXPECT_EQ(Bytes(Drain(x, 310)), "");
  EXPECT_EQ(Ask(x, ":PTIM:GPS:SAT:VIS:PRED:COUN?", 310).substr(0, 1), "+");
}

// The lines are kept without their line ends, but bytes counts the whole answer with them.
struct Page {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
};

Page StatusPage(Exchange& x, double t, const char* lineEnd = "\r\n") {
  x.Receive(":SYST:STAT?\r", t);
  const auto out = Drain(x, t);
  EXPECT_EQ(Kinds(out), "echo answer prompt");
  Page page;
  // The check on the kinds does not stop the function, so at() throws if the answer is missing
  // where [] would read past the end.
  const std::string& text = out.at(1).bytes;
  page.bytes = text.size();
  const std::string end = lineEnd;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t next = text.find(end, at);
    EXPECT_NE(next, std::string::npos) << "a line without its line end";
    // Must leave the loop here: adding the length of the line end to npos wraps round to a small
    // offset, and the same text would be scanned again without end.
    if (next == std::string::npos) break;
    page.lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return page;
}

TEST(SimExchange, StatusPageFitsTheScreenAndFollowsTheState) {
  for (std::uint64_t seed : {1u, 5u, 123u}) {
    ExchangeOptions o;
    o.seed = seed;
    Exchange x(o, kStartUnix);
    // Steps of 37 seconds up to 5000 pass through more than ten of the 480-second windows, so
    // pages are seen both locked and in holdover.
    for (double t = 0; t < 5000; t += 37) {
      const Page page = StatusPage(x, t);
      ASSERT_GE(page.bytes, 1300u) << "t=" << t;
      ASSERT_LE(page.bytes, 1900u) << "t=" << t;
      ASSERT_GE(page.lines.size(), 20u);
      ASSERT_LE(page.lines.size(), 25u);
      for (const auto& line : page.lines) {
        ASSERT_LE(line.size(), 80u) << line;
        // Splitting at CR LF would leave a lone CR or LF inside a line, which this catches.
        ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos);
      }
      ASSERT_NE(page.lines[0].find("Receiver Status"), std::string::npos);
    }
  }

  auto markedMode = [](const Page& page) {
    for (const auto& line : page.lines) {
      // rfind from position 0 tests for a prefix. The 13 characters after the mark are the length
      // of "Locked to GPS"; shorter names need a further cut by the caller.
      if (line.rfind(">> ", 0) == 0) return line.substr(3, 13);
    }
    return std::string();
  };
  ExchangeOptions held;
  held.forceHoldover = true;
  Exchange h(held, kStartUnix);
  const Page inHoldover = StatusPage(h, 10);
  EXPECT_EQ(markedMode(inHoldover).substr(0, 8), "Holdover");
  EXPECT_NE(inHoldover.lines[1].find("[ Holdover ]"), std::string::npos);
  Exchange n(ExchangeOptions{}, kStartUnix);
  EXPECT_EQ(markedMode(StatusPage(n, 10)), "Locked to GPS");
  // The page shows the time it was asked at.
  bool sawTime = false;
  for (const auto& line : StatusPage(n, 60).lines) {
    sawTime = sawTime || line.rfind("UTC 20:26:23 11 May 1995", 0) == 0;
  }
  EXPECT_TRUE(sawTime);
}

TEST(SimExchange, LfOnlyEndsEveryLineWithLineFeedAlone) {
  ExchangeOptions o;
  o.lfOnly = true;
  Exchange x(o, kStartUnix);
  x.Receive("*CLS\r:PTIM:TINT?\r", 0);
  const auto out = Drain(x, 0);
  EXPECT_EQ(out[0].bytes, "*CLS\n");
  // Index 3, because *CLS gives an echo and a prompt and the query's own echo comes next.
  EXPECT_EQ(out[3].kind, "answer");
  EXPECT_EQ(out[3].bytes.size(), 11u);
  EXPECT_EQ(out[3].bytes.back(), '\n');
  const Page page = StatusPage(x, 1, "\n");
  EXPECT_GE(page.lines.size(), 20u);
  for (const auto& e : Drain(x, 1))
    EXPECT_EQ(e.bytes.find('\r'), std::string::npos);
  for (const auto& line : page.lines)
    EXPECT_EQ(line.find('\r'), std::string::npos);
}

TEST(SimExchange, DropTakesAnswersOnlyAndFollowsTheSeed) {
  // A new exchange for each call, so the result depends on the seed and the percentage alone. The
  // string has one letter per query: d for dropped, a for answered.
  auto pattern = [](std::uint64_t seed, double percent) {
    ExchangeOptions o;
    o.seed = seed;
    o.dropPercent = percent;
    Exchange x(o, kStartUnix);
    std::string kinds;
    for (int i = 0; i < 200; ++i) {
      x.Receive(":PTIM:TINT?\r", i);
      const auto out = Drain(x, i);
      EXPECT_EQ(out.front().kind, "echo");
      EXPECT_EQ(out.back().kind, "prompt");
      kinds += out[1].kind == "dropped" ? 'd' : 'a';
      if (out[1].kind == "dropped") {
        // A dropped answer still appears as an emission, but carries no bytes.
        EXPECT_TRUE(out[1].bytes.empty());
      }
    }
    return kinds;
  };
  const std::string half = pattern(9, 50);
  EXPECT_EQ(half, pattern(9, 50));
  EXPECT_NE(half, pattern(10, 50));
  const auto dropped = std::count(half.begin(), half.end(), 'd');
  // About 100 of 200 are expected with a standard deviation near 7, so the limits of 60 and 140
  // leave wide room for another random sequence.
  EXPECT_GT(dropped, 60);
  EXPECT_LT(dropped, 140);
  EXPECT_EQ(pattern(9, 100), std::string(200, 'd'));
  EXPECT_EQ(pattern(9, 0), std::string(200, 'a'));
}

TEST(SimExchange, DelayHoldsTheAnswerAndWhatFollowsIt) {
  ExchangeOptions o;
  o.delaySeconds = 2.5;
  Exchange x(o, kStartUnix);
  x.Receive(":PTIM:TINT?\r", 10);
  EXPECT_EQ(Kinds(Drain(x, 10)), "echo");
  ASSERT_TRUE(x.NextDueSeconds());
  EXPECT_DOUBLE_EQ(*x.NextDueSeconds(), 12.5);
  // The next tick's commands are taken in but wait behind the late answer.
  x.Receive("*CLS\r:DIAG:ROSC:EFC:ABS?\r", 11);
  EXPECT_TRUE(Drain(x, 12.4).empty());
  EXPECT_EQ(Kinds(Drain(x, 12.5)), "answer prompt echo prompt echo");
  // The delay runs from the arrival of the command, 11 + 2.5, and not from the release of the
  // answer before it, which would give 15.
  EXPECT_DOUBLE_EQ(*x.NextDueSeconds(), 13.5);
  EXPECT_EQ(Kinds(Drain(x, 13.5)), "answer prompt");
  EXPECT_FALSE(x.NextDueSeconds());
}

TEST(SimExchange, GarbageAndLongLinesComeBetweenAnswers) {
  ExchangeOptions o;
  o.garbagePercent = 100;
  o.longLinesPercent = 100;
  Exchange x(o, kStartUnix);
  x.Receive("*CLS\r", 0);
  EXPECT_EQ(Kinds(Drain(x, 0)), "echo prompt");  // no answer, nothing between
  for (int i = 0; i < 50; ++i) {
    x.Receive(":PTIM:TINT?\r", i);
    const auto out = Drain(x, i);
    ASSERT_EQ(Kinds(out), "echo answer long-line garbage prompt");
    const std::string& line = out[2].bytes;
    // Between 100 and 300 characters of text, and the CR LF.
    ASSERT_GE(line.size(), 102u);
    ASSERT_LE(line.size(), 302u);
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    // Leaves out the two line-end characters; adding 2 on the left avoids an unsigned subtraction.
    for (std::size_t k = 0; k + 2 < line.size(); ++k) {
      ASSERT_TRUE(line[k] >= 32 && line[k] <= 126);
    }
    ASSERT_GE(out[3].bytes.size(), 3u);
    ASSERT_LE(out[3].bytes.size(), 40u);
  }
}

TEST(SimExchange, BurstComesOnceUnpacedAtItsTime) {
  ExchangeOptions o;
  // 4096 bytes, three seconds after the start.
  o.burst = BurstOption{4096, 3};
  Exchange x(o, kStartUnix);
  x.Start(0);
  EXPECT_EQ(Kinds(Drain(x, 2.9)), "prompt");
  EXPECT_DOUBLE_EQ(*x.NextDueSeconds(), 3);
  const auto out = Drain(x, 3);
  ASSERT_EQ(Kinds(out), "burst");
  EXPECT_EQ(out[0].bytes.size(), 4096u);
  EXPECT_FALSE(out[0].paced);
  EXPECT_TRUE(Drain(x, 100).empty());
}

TEST(SimExchange, SilentAndReplaySendNothingOfTheirOwn) {
  ExchangeOptions silent;
  silent.silent = true;
  Exchange s(silent, kStartUnix);
  s.Start(0);
  s.Receive("*CLS\r:PTIM:TINT?\r", 1);
  EXPECT_TRUE(Drain(s, 5).empty());
  // The opening prompt is suppressed as well, so nothing is left waiting.
  EXPECT_FALSE(s.NextDueSeconds());

  ExchangeOptions replay;
  replay.replay = true;
  // The explicit length keeps the NUL and the byte after it; without it the string would end at
  // the NUL.
  const std::string file = std::string("recorded\r\n\0\xff", 12) + "scpi > ";
  Exchange r(replay, kStartUnix, file);
  r.Start(0);
  r.Receive("*CL", 1);
  EXPECT_TRUE(Drain(r, 1).empty());
  r.Receive("S\r:PTIM:TINT?\r", 2);
  const auto out = Drain(r, 2);
  // Two commands were completed in this read, yet the recording goes out once. A half command
  // before it did not start it.
  ASSERT_EQ(Kinds(out), "replay");
  EXPECT_EQ(out[0].bytes, file);
  r.Receive(":PTIM:TINT?\r", 3);
  EXPECT_TRUE(Drain(r, 3).empty());
}

TEST(SimExchange, ReconnectForgetsWhatWasWaiting) {
  ExchangeOptions o;
  o.delaySeconds = 5;
  Exchange x(o, kStartUnix);
  x.Receive(":PTIM:TINT?\r*CL", 0);
  Drain(x, 0);
  x.Reconnect(1);
  x.Receive("S\r", 1);  // the half line before the hangup is gone
  // Reconnecting brings a new prompt. Had the old answer still been queued for 5, the echo of S
  // would be stuck behind it.
  EXPECT_EQ(Bytes(Drain(x, 1)), "scpi > S\r\nscpi > ");
}

TEST(SimExchange, ResetIsARestartOfTheReceiver) {
  Exchange x(ExchangeOptions{}, kStartUnix);
  x.Receive(":PTIM:TCOD:FORM F2\r", 0);
  Drain(x, 0);
  x.Receive(":PTIM:TINT?\r*CL", 1);
  x.Reset(1);
  const auto out = Drain(x, 1);
  // The answer not yet sent and the half line are gone; a banner of whole lines, then the prompt.
  EXPECT_EQ(Kinds(out), "banner prompt");
  // No banner line may end in a digit, and each must be printable text closed by CR LF.
  EXPECT_TRUE(std::regex_match(out[0].bytes, std::regex(R"(\r\n([ -~]*[^0-9\r\n]\r\n)+)")))
      << out[0].bytes;
  x.Receive("S\r", 1);
  EXPECT_EQ(Bytes(Drain(x, 1)), "S\r\nscpi > ");
  // The form chosen before the reset is forgotten, so the default T1 returns until F2 is set
  // again.
  EXPECT_EQ(Ask(x, ":PTIM:TCOD?", 2).substr(0, 3), "T1 ");
  x.Receive(":PTIM:TCOD:FORM F2\r", 2);
  EXPECT_EQ(Ask(x, ":PTIM:TCOD?", 2).size(), 23u);
}

}  // namespace
}  // namespace monitor::sim
