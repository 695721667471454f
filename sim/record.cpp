// Event texts. JSON strings carry 8-bit bytes as \u00XX (Latin-1) so that any command round-trips.
#include "sim/record.h"

#include <cstdio>

namespace monitor::sim {
namespace {

// Turns one simulator event into one line of text in either of two forms. RecordLine builds a JSON
// object and passes its strings through JsonString, while TraceLine builds a line for people and
// escapes the bytes itself. Both format the time through Seconds, keep no state and end with a
// line feed, so their results can be appended one after another.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch >= 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", ch);
      out += buffer;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

// The format must take exactly one double. snprintf cuts off text beyond 47 characters.
std::string Seconds(double seconds, const char* format) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, format, seconds);
  return buffer;
}

}  // namespace

std::string RecordLine(double seconds, std::string_view dir, std::string_view bytes,
                       std::string_view kind, std::string_view command) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Unsigned bytes keep both indexes within 0..15: 0xE9 gives e, then 9.
  for (unsigned char ch : bytes) {
    hex += kHex[ch >> 4];
    hex += kHex[ch & 15];
  }
  return "{\"t\": " + Seconds(seconds, "%.6f") + ", \"dir\": " + JsonString(dir) + ", \"hex\": \"" +
         hex + "\", \"kind\": " + JsonString(kind) + ", \"command\": " + JsonString(command) +
         "}\n";
}

std::string TraceLine(double seconds, std::string_view dir, std::string_view bytes,
                      std::string_view kind) {
  std::string text;
  for (unsigned char ch : bytes) {
    if (ch == '\r') {
      text += "\\r";
    } else if (ch == '\n') {
      text += "\\n";
    } else if (ch == '\\') {
      // Doubling keeps a real backslash followed by r apart from the \r written for a carriage
      // return.
      text += "\\\\";
    } else if (ch < 0x20 || ch >= 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", ch);
      text += buffer;
    } else {
      text += static_cast<char>(ch);
    }
  }
  return Seconds(seconds, "[%10.3f] ") + std::string(dir) + " " + std::string(kind) + "  " + text +
         "\n";
}

}  // namespace monitor::sim
