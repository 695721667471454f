// The one way a failure travels: every failure anywhere throws FatalError with the message the
// user sees; each program's main routine catches it and runs the fatal error report.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace monitor {

// The messages that can end a program, exactly as the user sees them.
namespace message {
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kPathFileAccessError = "Path/File access error";
inline constexpr std::string_view kPermissionDenied = "Permission denied";
inline constexpr std::string_view kInputPastEndOfFile = "Input past end of file";
inline constexpr std::string_view kOverflow = "Overflow";
inline constexpr std::string_view kTypeMismatch = "Type mismatch";
inline constexpr std::string_view kBadFileName = "Bad file name";
inline constexpr std::string_view kDeviceUnavailable = "Device unavailable";
inline constexpr std::string_view kDeviceIoError = "Device I/O error";
inline constexpr std::string_view kCommunicationBufferOverflow = "Communication-buffer overflow";
inline constexpr std::string_view kIllegalFunctionCall = "Illegal function call";
inline constexpr std::string_view kTooManyFiles = "Too many files";
inline constexpr std::string_view kDiskFull = "Disk full";
}  // namespace message

class FatalError : public std::runtime_error {
 public:
  // detail names the file or device and the system's reason ("COM1 -> /dev/ttyUSB0: No such file
  // or directory"); it goes on its own line to standard error, never into the report line.
  explicit FatalError(std::string_view text, std::string detail = {})
      : std::runtime_error(std::string(text)), detail_(std::move(detail)) {}
  std::string_view Message() const noexcept { return what(); }
  const std::string& Detail() const noexcept { return detail_; }

 private:
  std::string detail_;
};

// The items of the settings file, in the order the file holds them.
enum class SettingsItem { kComPort, kBaudRate, kUpdateRate, kDiagnosticFlag };

// A failure caused by the value of one settings item after the file was read (a port that is not
// 1 or 2, a speed that is none of the eleven, a tick interval out of range). Its detail speaks of
// the value alone; the start-up that read the file adds where the item stands in it.
class SettingsValueError : public FatalError {
 public:
  SettingsValueError(std::string_view text, SettingsItem item, std::string detail)
      : FatalError(text, std::move(detail)), item_(item) {}
  SettingsItem Item() const noexcept { return item_; }

 private:
  SettingsItem item_;
};

}  // namespace monitor
