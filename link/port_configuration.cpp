// The port configuration text built from the settings, taken apart into a port number and a speed.
// Only the options the programs write themselves are accepted after the speed; anything else
// that a comma or colon in a settings text puts there is refused as a bad file name.
#include "link/port_configuration.h"

#include <array>

#include "common/fatal_error.h"
#include "link/settings.h"

namespace monitor {
namespace {

constexpr std::string_view kFixedOptions = ",N,8,1,RS,CS0,DS0";
constexpr long kDefaultSpeed = 300;
constexpr long kLargestSpeedField = 65535;
constexpr std::array<long, 11> kSupportedSpeeds = {75,   110,  150,  300,  600,  1200,
                                                   1800, 2400, 4800, 9600, 19200};

std::string Quoted(std::string_view value) {
  return "\"" + ShownValue(value) + "\"";
}

// The text is refused; the detail names the item that makes it so. Only "1" and "2" make a port;
// with one of them the text goes wrong in the speed.
[[noreturn]] void Refuse(std::string_view comPort, std::string_view baudRate) {
  if (comPort != "1" && comPort != "2") {
    throw SettingsValueError(message::kBadFileName, SettingsItem::kComPort,
                             "port " + Quoted(comPort) + " is not 1 or 2");
  }
  if (baudRate.find_first_not_of("0123456789 \t") != std::string_view::npos) {
    throw SettingsValueError(message::kBadFileName, SettingsItem::kBaudRate,
                             "speed " + Quoted(baudRate) + " is not written in digits alone");
  }
  throw UnsupportedSpeed(baudRate);
}

}  // namespace

SettingsValueError UnsupportedSpeed(std::string_view baudRate) {
  std::string speeds;
  for (long speed : kSupportedSpeeds)
    speeds += " " + std::to_string(speed);
  return SettingsValueError(message::kBadFileName, SettingsItem::kBaudRate,
                            "speed " + Quoted(baudRate) + " is not one of" + speeds);
}

PortConfiguration ParsePortConfiguration(std::string_view comPort, std::string_view baudRate) {
  std::string text = "COM";
  text += comPort;
  text += ':';
  text += baudRate;
  text += kFixedOptions;

  PortConfiguration configuration;
  if (text.starts_with("COM1:")) {
    configuration.portNumber = 1;
  } else if (text.starts_with("COM2:")) {
    configuration.portNumber = 2;
  } else {
    Refuse(comPort, baudRate);
  }

  const std::string_view rest = std::string_view(text).substr(5);
  const std::size_t comma = rest.find(',');  // always found: the fixed options begin with one
  const std::string_view speedField = rest.substr(0, comma);
  if (rest.substr(comma) != kFixedOptions) Refuse(comPort, baudRate);

  bool anyDigit = false;
  long speed = 0;
  for (char c : speedField) {
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') Refuse(comPort, baudRate);
    anyDigit = true;
    speed = speed * 10 + (c - '0');
    if (speed > kLargestSpeedField) Refuse(comPort, baudRate);
  }
  configuration.speed = anyDigit ? speed : kDefaultSpeed;
  return configuration;
}

bool IsSupportedSpeed(long bitsPerSecond) {
  for (long speed : kSupportedSpeeds) {
    if (speed == bitsPerSecond) return true;
  }
  return false;
}

}  // namespace monitor
