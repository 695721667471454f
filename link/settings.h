// The settings file "Z3815A.SET": serial port number, line speed, seconds between polls and, for
// Quillet, the diagnostic flag.
#pragma once

#include <string>
#include <string_view>

namespace monitor {

inline constexpr std::string_view kSettingsFileName = "Z3815A.SET";

struct Settings {
  std::string comPort;
  std::string baudRate;
  float updateRate = 0.0f;
  std::string diagnosticFlag;
};

// Reads itemCount (3 or 4) items from the bytes of a settings file; throws FatalError.
Settings ReadSettingsFrom(std::string_view fileBytes, int itemCount);

// Where the programs get their settings from; a fake in tests.
class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  virtual Settings ReadSettings(int itemCount) = 0;
};

// Reads "Z3815A.SET" in the working directory, opened read-only and closed before returning.
class SettingsFile : public SettingsSource {
 public:
  Settings ReadSettings(int itemCount) override;
};

}  // namespace monitor
