// The tick interval: rounding half to even and the range a tick may have.
#include "runtime/poll_interval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/fatal_error.h"

namespace monitor {
namespace {

// Turns the outcome into text that can be compared: a call that returns gives "no failure", and a
// FatalError gives its message. An exception of another type goes through and fails the test.
std::string MessageOf(float updateRate) {
  try {
    PollIntervalSeconds(updateRate);
  } catch (const FatalError& error) {
    return std::string(error.Message());
  }
  return "no failure";
}

TEST(PollIntervalSeconds, RoundsHalfToEven) {
  struct Case {
    float updateRate;
    // Ties go to the even neighbour: 1.5 and 2.5 both give 2, while 3.5 gives 4. 86400.5 is exact
    // in a float and falls back to 86400, so it is still within range.
    int seconds;
  } cases[] = {{0.51f, 1},  {1.0f, 1},    {1.5f, 2},         {2.5f, 2},        {3.5f, 4},
               {10.0f, 10}, {10.49f, 10}, {86399.5f, 86400}, {86400.5f, 86400}};
  for (const Case& c : cases)
    EXPECT_EQ(PollIntervalSeconds(c.updateRate), c.seconds) << c.updateRate;
}

TEST(PollIntervalSeconds, FailsOutsideOneToOneDay) {
  const std::string illegal(message::kIllegalFunctionCall);
  const std::string overflow(message::kOverflow);
  const float inf = std::numeric_limits<float>::infinity();
  // The message depends on whether the rounded value fits an int. -2147483648 fits and is merely
  // out of range; 2147483648, the infinities and NaN do not fit and report overflow.
  struct Case {
    float updateRate;
    std::string message;
  } cases[] = {
      {0.5f, illegal},           {0.0f, illegal},
      {-3.0f, illegal},          {86401.0f, illegal},
      {86401.5f, illegal},       {2147483520.0f, illegal},  // largest float below 2^31 still fits
      {2147483648.0f, overflow}, {-2147483648.0f, illegal},
      {-2.2e9f, overflow},       {1e30f, overflow},
      {inf, overflow},           {-inf, overflow},
      {std::nanf(""), overflow},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageOf(c.updateRate), c.message) << c.updateRate;
}

TEST(PollIntervalSeconds, TheDetailGivesTheValueAndTheRange) {
  struct Case {
    float updateRate;
    std::string detail;
  } cases[] = {
      {0.5f, "update rate 0.5 rounds to 0 seconds between polls; it must be 1 to 86400 seconds"},
      {-3.0f, "update rate -3 rounds to -3 seconds between polls; it must be 1 to 86400 seconds"},
      {86401.0f,
       "update rate 86401 rounds to 86401 seconds between polls; it must be 1 to 86400 seconds"},
      {3e9f, "update rate 3e+09 is too large; it must be 1 to 86400 seconds"},
  };
  for (const Case& c : cases) {
    try {
      PollIntervalSeconds(c.updateRate);
      // The checks stand in the handler, so a call that returned would otherwise pass unnoticed.
      ADD_FAILURE() << c.updateRate;
    } catch (const SettingsValueError& e) {
      EXPECT_EQ(e.Detail(), c.detail);
      EXPECT_EQ(e.Item(), SettingsItem::kUpdateRate);
    }
  }
}

}  // namespace
}  // namespace monitor
