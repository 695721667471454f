// The port configuration text built from the settings, taken apart into a port number and a speed.
// Only the options the programs write themselves are accepted after the speed; anything else
// that a comma or colon in a settings text puts there is refused as a bad file name.
#include "link/port_configuration.h"

#include <array>

#include "common/fatal_error.h"

namespace monitor {
namespace {

constexpr std::string_view kFixedOptions = ",N,8,1,RS,CS0,DS0";
constexpr long kDefaultSpeed = 300;
constexpr long kLargestSpeedField = 65535;
constexpr std::array<long, 11> kSupportedSpeeds = {75,   110,  150,  300,  600,  1200,
                                                   1800, 2400, 4800, 9600, 19200};

[[noreturn]] void BadFileName() {
  throw FatalError(message::kBadFileName);
}

}  // namespace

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
    BadFileName();
  }

  const std::string_view rest = std::string_view(text).substr(5);
  const std::size_t comma = rest.find(',');  // always found: the fixed options begin with one
  const std::string_view speedField = rest.substr(0, comma);
  if (rest.substr(comma) != kFixedOptions) BadFileName();

  bool anyDigit = false;
  long speed = 0;
  for (char c : speedField) {
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') BadFileName();
    anyDigit = true;
    speed = speed * 10 + (c - '0');
    if (speed > kLargestSpeedField) BadFileName();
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
