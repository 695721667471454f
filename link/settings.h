// The settings file "Z3815A.SET": serial port number, line speed, seconds between polls and, for
// Quillet, the diagnostic flag.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/fatal_error.h"

namespace monitor {

inline constexpr std::string_view kSettingsFileName = "Z3815A.SET";

struct Settings {
  std::string comPort;
  std::string baudRate;
  float updateRate = 0.0f;
  std::string diagnosticFlag;
  // The line of the file (from 1) on which each item began, in SettingsItem order; 0 when the
  // item was not read.
  std::array<int, 4> itemLines{};
  // The update rate's field as the file holds it, and whether a number stood there at all (a
  // field without one, such as "abc", gives 0), so that a message can name what was written.
  std::string updateRateField{};
  bool updateRateIsNumber = true;
};

// Where an item stands, for a message: "Z3815A.SET, line 3", or "Z3815A.SET" when not known.
std::string WhereInSettingsFile(const Settings& settings, SettingsItem item);
// A settings value as a message shows it: control bytes written as \r, \n, \t or \xNN, and no
// more than 40 bytes of it.
std::string ShownValue(std::string_view value);

// Reads itemCount (3 or 4) items from the bytes of a settings file; throws FatalError with a detail
// that says which item failed and where. A UTF-8 byte-order mark at the start is skipped, and a
// file whose lines end with LF alone that does not read as it stands reads as the CR LF lines it
// was meant to have (a file that reads as it stands reads the same).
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
