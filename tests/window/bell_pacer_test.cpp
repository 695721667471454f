// BellPacer: which of a run of BEL bytes ring the bell, and when.
#include "window/bell_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace monitor {
namespace {

using std::chrono::milliseconds;

// Feeds BELs at the given times (ms), taking every ring as soon as it is due, as the bell's thread
// does; the times (ms) at which the bell rang.
std::vector<long> Rings(const std::vector<long>& bels, long untilMs) {
  BellPacer pacer(milliseconds(250));
  const BellPacer::Clock::time_point start{};
  std::vector<long> rings;
  std::size_t next = 0;
  for (long t = 0; t <= untilMs; ++t) {
    const auto now = start + milliseconds(t);
    while (next < bels.size() && bels[next] == t) {
      pacer.Bel(now);
      ++next;
    }
    if (pacer.TakeRing(now)) rings.push_back(t);
  }
  return rings;
}

TEST(BellPacer, RingsAtMostOnceAPeriodHoweverManyBelsCome) {
  std::vector<long> flood;  // a noisy line: a BEL every 2 ms for a second
  for (long t = 0; t < 1000; t += 2)
    flood.push_back(t);
  struct Case {
    const char* legend;
    std::vector<long> bels;
    std::vector<long> rings;
  } cases[] = {
      {"one BEL rings at once", {40}, {40}},
      {"BELs further apart than the period each ring at once", {0, 300, 900}, {0, 300, 900}},
      {"a BEL within the period rings once at its end", {0, 100}, {0, 250}},
      {"BELs within the period are one ring", {0, 10, 20, 200}, {0, 250}},
      {"a flood rings four times a second", flood, {0, 250, 500, 750, 1000}},
      {"nothing, no ring", {}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rings(c.bels, 1500), c.rings) << c.legend;
}

TEST(BellPacer, SaysWhenTheNextRingIsDue) {
  BellPacer pacer(milliseconds(250));
  const BellPacer::Clock::time_point t0{};
  EXPECT_FALSE(pacer.NextRing());
  pacer.Bel(t0);
  EXPECT_EQ(pacer.NextRing(), t0);
  EXPECT_TRUE(pacer.TakeRing(t0));
  EXPECT_FALSE(pacer.NextRing());
  pacer.Bel(t0 + milliseconds(30));
  EXPECT_EQ(pacer.NextRing(), t0 + milliseconds(250));
  EXPECT_FALSE(pacer.TakeRing(t0 + milliseconds(249)));
  EXPECT_TRUE(pacer.TakeRing(t0 + milliseconds(250)));
}

}  // namespace
}  // namespace monitor
