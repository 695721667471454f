// The exchange routing, rule by rule.
#include "hub/exchange_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace monitor {
namespace {

using namespace std::chrono_literals;
using Time = ExchangeRouter::Time;

// Drives an ExchangeRouter step by step, with two clients already joined and times made up by the
// test. FromClient queues lines, TakeCommand hands out the next one when the receiver is idle, and
// FromReceiver feeds the reply back until a prompt closes the exchange. Reply bytes collect per
// client until they are taken and acknowledged. Timeouts pass only when a test calls Advance with
// a later time, so deadlines can be checked to the millisecond.
class Router : public ::testing::Test {
 protected:
  Time At(int ms) const { return Time{} + std::chrono::milliseconds(ms); }
  // What the client has been given so far, all of it taken.
  std::string Take(ExchangeRouter::ClientId id) {
    // Copied before Delivered is called, because acknowledging the bytes takes them out of the
    // router's pending output.
    std::string bytes = router.PendingOutput(id);
    router.Delivered(id, bytes.size());
    return bytes;
  }
  std::string Command() { return router.TakeCommand().value_or("<none>"); }

  ExchangeRouter router;
  // Must stay below the router: members are initialised in the order of their declaration, and
  // both ids come from calls on it.
  ExchangeRouter::ClientId a = router.AddClient("a");
  ExchangeRouter::ClientId b = router.AddClient("b");
};

TEST_F(Router, ReplyUpToThePromptGoesToItsClientAlone) {
  router.FromClient(a, ":PTIM:TINT?\r", At(0));
  EXPECT_EQ(Command(), ":PTIM:TINT?\r");
  // The reads are split inside the CR LF and again inside the prompt, so the router must carry its
  // matching state from one read to the next.
  router.FromReceiver(":PTIM:TINT?\r\n+1.0E-09\r", At(10));
  router.FromReceiver("\nscp", At(20));
  EXPECT_TRUE(router.ExchangeOpen());
  router.FromReceiver("i > ", At(30));
  EXPECT_FALSE(router.ExchangeOpen());
  EXPECT_EQ(Take(a), ":PTIM:TINT?\r\n+1.0E-09\r\nscpi > ");
  EXPECT_EQ(Take(b), "");
}

TEST_F(Router, BytesOutsideAnExchangeGoToEveryClient) {
  router.FromReceiver("HP Z3815A\r\nscpi > ", At(0));
  EXPECT_EQ(Take(a), "HP Z3815A\r\nscpi > ");
  EXPECT_EQ(Take(b), "HP Z3815A\r\nscpi > ");
  // What follows a prompt in the same read is nobody's reply either.
  router.FromClient(a, "X\r", At(10));
  EXPECT_EQ(Command(), "X\r");
  router.FromReceiver("X\r\nscpi > \r\nRESET\r\n", At(20));
  EXPECT_EQ(Take(a), "X\r\nscpi > \r\nRESET\r\n");
  // The exchange ends at the space after the prompt's ">". The bytes behind it reach both clients,
  // while the echo and the prompt went to the owner alone.
  EXPECT_EQ(Take(b), "\r\nRESET\r\n");
}

TEST_F(Router, ACommandWaitsUntilTheReceiverIsIdle) {
  router.FromClient(a, "A1\r", At(0));
  EXPECT_EQ(Command(), "A1\r");
  router.FromClient(b, "B1\r", At(1));
  EXPECT_FALSE(router.TakeCommand());
  router.FromReceiver("A1\r\n", At(5));
  EXPECT_FALSE(router.TakeCommand());
  router.FromReceiver("E-113> ", At(6));  // an error prompt ends the exchange as well
  EXPECT_EQ(Command(), "B1\r");
  EXPECT_EQ(router.ExchangeOwner(), b);
}

TEST_F(Router, StrayBytesAfterAPromptHoldCommandsForTheReplyTimeout) {
  router.FromReceiver("scpi > \r\n", At(0));
  router.FromClient(a, "A1\r", At(100));
  EXPECT_FALSE(router.TakeCommand());
  // The CR LF after the prompt came at 0, and the default timeout of 2000 ms runs from there. The
  // client's line at 100 does not move the deadline, which counts as reached at exactly 2000.
  EXPECT_EQ(router.NextDeadline(), At(2000));
  router.Advance(At(1999));
  EXPECT_FALSE(router.TakeCommand());
  router.Advance(At(2000));
  EXPECT_EQ(Command(), "A1\r");
}

TEST_F(Router, ASilentReceiverIsFreedByTheReplyTimeout) {
  router.FromClient(a, "A1\r", At(0));
  router.FromClient(b, "B1\r", At(0));
  EXPECT_EQ(Command(), "A1\r");
  router.FromReceiver("A1\r\n", At(500));  // the quiet time counts from the last byte
  router.Advance(At(2400));
  EXPECT_FALSE(router.TakeCommand());
  // Last byte at 500 plus 2000 ms gives 2500; counted from the command at 0, the exchange would
  // have ended before the check at 2400.
  EXPECT_EQ(router.NextDeadline(), At(2500));
  router.Advance(At(2500));
  EXPECT_EQ(Command(), "B1\r");
  EXPECT_EQ(Take(a), "A1\r\n");
  EXPECT_EQ(Take(b), "");
}

TEST_F(Router, ClientsTakeTurnsOneLineEachAndKeepTheirOrder) {
  const auto c = router.AddClient("c");
  router.FromClient(a, "A1\rA2\rA3\r", At(0));  // back to back: three exchanges
  router.FromClient(b, "B1\r", At(0));
  router.FromClient(c, "C1\rC2\r", At(0));
  std::vector<std::string> sent;
  for (int i = 0; i < 6; ++i) {
    sent.push_back(Command());
    router.FromReceiver("\r\nscpi > ", At(10 * i + 5));
  }
  // The first round serves a, b and c. Then b has nothing left and is passed over, giving A2 and
  // C2, and the last round holds A3 alone.
  EXPECT_EQ(sent, (std::vector<std::string>{"A1\r", "B1\r", "C1\r", "A2\r", "C2\r", "A3\r"}));
}

TEST_F(Router, ALineIsSentOnlyWhenItsCarriageReturnCame) {
  router.FromClient(a, ":SYST:", At(0));
  EXPECT_FALSE(router.TakeCommand());
  router.FromClient(a, "STAT?\r\n", At(1));  // the LF begins the next line
  EXPECT_EQ(Command(), ":SYST:STAT?\r");
  router.FromReceiver("\r\nscpi > ", At(2));
  router.FromClient(a, "*CLS\r", At(3));
  EXPECT_EQ(Command(), "\n*CLS\r");
}

TEST_F(Router, ALongLineIsCutAtTheReceiversLengthAndItsRestDropped) {
  router.FromClient(a, std::string(300, 'x') + "\rNEXT\r", At(0));
  // Of the 300 characters 256 are kept and the CR is added; the other 44 are dropped up to the
  // line's own CR, so NEXT arrives whole.
  EXPECT_EQ(Command(), std::string(256, 'x') + "\r");
  router.FromReceiver("\r\nscpi > ", At(1));
  EXPECT_EQ(Command(), "NEXT\r");
}

TEST_F(Router, TheRestOfAGoneClientsReplyIsDropped) {
  router.FromClient(a, ":SYST:STAT?\r", At(0));
  router.FromClient(b, "B1\r", At(0));
  EXPECT_EQ(Command(), ":SYST:STAT?\r");
  router.FromReceiver("page part 1\r\n", At(10));
  router.RemoveClient(a);
  router.FromReceiver("page part 2\r\n", At(20));
  // The exchange outlives its client. Were it closed on removal, B1 would go out in the middle of
  // the old reply and b would receive part 2 of the page.
  EXPECT_FALSE(router.TakeCommand());
  router.FromReceiver("scpi > ", At(30));
  EXPECT_EQ(Take(b), "");
  EXPECT_EQ(Command(), "B1\r");
}

TEST_F(Router, AClientThatDoesNotReadLosesItsHeldOutputOnceAndIsServedAgainWhenItReads) {
  ExchangeRouter small(RouterLimits{.heldBytes = 10});
  const auto slow = small.AddClient("slow");
  const auto quick = small.AddClient("quick");
  small.FromReceiver("12345678", At(0));
  small.Delivered(quick, small.PendingOutput(quick).size());
  // The quick client has acknowledged its 8 bytes and now holds 3. The slow one would hold 8 + 3 =
  // 11, over the limit of 10, and loses all 11, not just the excess.
  small.FromReceiver("9ab", At(1));
  EXPECT_TRUE(small.Stalled(slow));
  EXPECT_EQ(small.PendingOutput(slow), "");
  EXPECT_EQ(small.PendingOutput(quick), "9ab");
  EXPECT_EQ(small.TakeNotices(),
            std::vector<std::string>{"slow: not reading; 11 bytes held for it dropped"});
  // While stalled, a client gets nothing new and causes no second notice; these bytes are not made
  // up for after Reading.
  small.FromReceiver("more", At(2));
  EXPECT_EQ(small.PendingOutput(slow), "");
  EXPECT_TRUE(small.TakeNotices().empty());
  small.Reading(slow);
  small.FromReceiver("back", At(3));
  EXPECT_EQ(small.PendingOutput(slow), "back");
}

TEST_F(Router, WhileThePortIsAwayLinesAreDroppedAndOnItsReturnTheReceiverIsIdle) {
  router.FromClient(a, "A1\r", At(0));
  router.FromClient(b, "B1\r", At(0));
  EXPECT_EQ(Command(), "A1\r");
  router.SetPortPresent(false, At(100));
  EXPECT_FALSE(router.ExchangeOpen());
  router.FromClient(a, "A2\r", At(200));
  EXPECT_FALSE(router.TakeCommand());
  // Losing the port closes the open exchange and empties the queues, so no timeout is left to wait
  // for.
  EXPECT_FALSE(router.NextDeadline());
  router.SetPortPresent(true, At(300));
  EXPECT_FALSE(router.TakeCommand());  // B1 and A2 were lost with the port
  router.FromClient(a, "A3\r", At(400));
  EXPECT_EQ(Command(), "A3\r");
}

TEST_F(Router, AFloodingClientKeepsOnlyItsNewestWaitingLines) {
  ExchangeRouter few(RouterLimits{.waitingLines = 2});
  const auto c = few.AddClient("c");
  few.FromClient(c, "1\r", At(0));
  EXPECT_EQ(few.TakeCommand(), "1\r");
  few.FromClient(c, "2\r3\r4\r", At(1));
  few.FromReceiver("\r\nscpi > ", At(2));
  EXPECT_EQ(few.TakeCommand(), "3\r");
  few.FromReceiver("\r\nscpi > ", At(3));
  EXPECT_EQ(few.TakeCommand(), "4\r");
  few.FromReceiver("\r\nscpi > ", At(4));
  EXPECT_FALSE(few.TakeCommand());
}

}  // namespace
}  // namespace monitor
