// The port configuration text "COMn:speed,N,8,1,RS,CS0,DS0" built from the settings, and its
// checks.
#pragma once

#include <string>
#include <string_view>

#include "common/fatal_error.h"

namespace monitor {

struct PortConfiguration {
  int portNumber = 0;  // 1 or 2
  long speed = 0;      // bits per second as written; not yet checked against the eleven speeds
};

// Builds and checks the text; throws SettingsValueError("Bad file name") for a port that is not
// "1" or "2" and for a speed field that is not digits (blanks skipped) up to 65535, with a detail
// that names the item's value. An empty speed is 300.
PortConfiguration ParsePortConfiguration(std::string_view comPort, std::string_view baudRate);

// One of 75, 110, 150, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200.
bool IsSupportedSpeed(long bitsPerSecond);

// The failure for a speed that is none of the eleven: "Bad file name", with the detail
// speed "38400" is not one of 75 110 150 300 600 1200 1800 2400 4800 9600 19200.
SettingsValueError UnsupportedSpeed(std::string_view baudRate);

}  // namespace monitor
