// The port configuration text: which port, which speed field, what is refused as a bad file name,
// and the eleven line speeds.
#include "link/port_configuration.h"

#include <gtest/gtest.h>

#include <string>

#include "common/fatal_error.h"

namespace monitor {
namespace {

struct GoodCase {
  std::string comPort;
  std::string baudRate;
  int portNumber;
  long speed;
};

class PortConfigurationGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(PortConfigurationGood, GivesPortAndSpeed) {
  const GoodCase& c = GetParam();
  PortConfiguration p = ParsePortConfiguration(c.comPort, c.baudRate);
  EXPECT_EQ(p.portNumber, c.portNumber) << c.comPort << " / " << c.baudRate;
  EXPECT_EQ(p.speed, c.speed) << c.comPort << " / " << c.baudRate;
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, PortConfigurationGood,
    ::testing::Values(GoodCase{"1", "9600", 1, 9600}, GoodCase{"2", "1800", 2, 1800},
                      GoodCase{"1", "9 600", 1, 9600}, GoodCase{"1", "09600", 1, 9600},
                      GoodCase{"1", " \t9600\t ", 1, 9600}, GoodCase{"1", "", 1, 300},
                      GoodCase{"1", " \t ", 1, 300}, GoodCase{"1", "65535", 1, 65535},
                      GoodCase{"1", "0000000000000065535", 1, 65535},
                      // Not one of the eleven, refused later when the port is opened.
                      GoodCase{"1", "38400", 1, 38400}, GoodCase{"1", "0", 1, 0}));

struct BadCase {
  std::string comPort;
  std::string baudRate;
};

class PortConfigurationBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(PortConfigurationBad, IsBadFileName) {
  const BadCase& c = GetParam();
  try {
    ParsePortConfiguration(c.comPort, c.baudRate);
    ADD_FAILURE() << "accepted " << c.comPort << " / " << c.baudRate;
  } catch (const FatalError& e) {
    EXPECT_EQ(e.Message(), message::kBadFileName) << c.comPort << " / " << c.baudRate;
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, PortConfigurationBad,
                         ::testing::Values(BadCase{"3", "9600"}, BadCase{"01", "9600"},
                                           BadCase{"1x", "9600"}, BadCase{"", "9600"},
                                           BadCase{"0", "9600"}, BadCase{" 1", "9600"},
                                           BadCase{"1:", "9600"}, BadCase{"1:9600", ""}));

INSTANTIATE_TEST_SUITE_P(SpeedFields, PortConfigurationBad,
                         ::testing::Values(BadCase{"1", "9600.0"}, BadCase{"1", "9600 baud"},
                                           BadCase{"1", "115200"}, BadCase{"1", "65536"},
                                           BadCase{"1", "99999999999999999999999"},
                                           BadCase{"1", "-9600"}, BadCase{"1", "+9600"},
                                           BadCase{"1", "&H2580"}, BadCase{"1", "96:00"}));

// A comma in a settings text adds options; only the ones the programs write are understood,
// and these only once, in their place.
INSTANTIATE_TEST_SUITE_P(FurtherOptions, PortConfigurationBad,
                         ::testing::Values(BadCase{"1", "9600,N,8,1,RS,CS0,DS0"},
                                           BadCase{"1", "9600,E"}, BadCase{"1", "9600,"},
                                           BadCase{"1:9600,N,8,1,RS,CS0,DS0", ""},
                                           BadCase{"1", ",9600"}));

TEST(IsSupportedSpeed, TheElevenSpeedsAndNoOthers) {
  for (long speed : {75, 110, 150, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200}) {
    EXPECT_TRUE(IsSupportedSpeed(speed)) << speed;
  }
  for (long speed : {0, 50, 134, 200, 9601, 14400, 38400, 57600, 65535, 115200, -9600}) {
    EXPECT_FALSE(IsSupportedSpeed(speed)) << speed;
  }
}

}  // namespace
}  // namespace monitor
