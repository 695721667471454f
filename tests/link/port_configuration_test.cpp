// The port configuration text: which port, which speed field, what is refused as a bad file name
// (and the detail that says which item made it so), and the eleven line speeds.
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
  SettingsItem item;   // the item the detail blames
  std::string detail;  // without the file and line, which the start-up adds
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << "\"" << c.comPort << "\" / \"" << c.baudRate << "\"";
}

constexpr const char* kElevenSpeeds =
    " is not one of 75 110 150 300 600 1200 1800 2400 4800 9600 19200";

BadCase Port(std::string comPort, std::string baudRate = "9600") {
  return {comPort, baudRate, SettingsItem::kComPort, "port \"" + comPort + "\" is not 1 or 2"};
}
BadCase NotDigits(std::string baudRate) {
  return {"1", baudRate, SettingsItem::kBaudRate,
          "speed \"" + baudRate + "\" is not written in digits alone"};
}
BadCase NotOffered(std::string baudRate) {
  return {"1", baudRate, SettingsItem::kBaudRate, "speed \"" + baudRate + "\"" + kElevenSpeeds};
}

class PortConfigurationBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(PortConfigurationBad, IsBadFileNameNamingTheItem) {
  const BadCase& c = GetParam();
  try {
    ParsePortConfiguration(c.comPort, c.baudRate);
    ADD_FAILURE() << "accepted";
  } catch (const SettingsValueError& e) {
    EXPECT_EQ(e.Message(), message::kBadFileName);
    EXPECT_EQ(e.Item(), c.item);
    EXPECT_EQ(e.Detail(), c.detail);
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, PortConfigurationBad,
                         ::testing::Values(Port("3"), Port("01"), Port("1x"), Port(""), Port("0"),
                                           Port(" 1"), Port("1:"), Port("1:9600", "")));

INSTANTIATE_TEST_SUITE_P(SpeedFields, PortConfigurationBad,
                         ::testing::Values(NotDigits("9600.0"), NotDigits("9600 baud"),
                                           NotOffered("115200"), NotOffered("65536"),
                                           NotOffered("99999999999999999999999"),
                                           NotDigits("-9600"), NotDigits("+9600"),
                                           NotDigits("&H2580"), NotDigits("96:00")));

// A comma in a settings text adds options; only the ones the programs write are understood,
// and these only once, in their place.
INSTANTIATE_TEST_SUITE_P(FurtherOptions, PortConfigurationBad,
                         ::testing::Values(NotDigits("9600,N,8,1,RS,CS0,DS0"), NotDigits("9600,E"),
                                           NotDigits("9600,"), Port("1:9600,N,8,1,RS,CS0,DS0", ""),
                                           NotDigits(",9600")));

TEST(UnsupportedSpeed, IsTheSameDetailForASpeedRefusedAtOpening) {
  const SettingsValueError e = UnsupportedSpeed("38400");
  EXPECT_EQ(e.Message(), message::kBadFileName);
  EXPECT_EQ(e.Item(), SettingsItem::kBaudRate);
  EXPECT_EQ(e.Detail(), std::string("speed \"38400\"") + kElevenSpeeds);
}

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
