// What a text terminal types: its bytes turned into the key texts the window gives (ESC the one
// character 27, Enter "\r", Backspace "\x08", a letter itself), escape sequences (arrows, function
// keys, the terminal's replies) swallowed whole, and a lone ESC told from the start of a sequence
// by a short wait. Also the replies to the questions asked at start-up. Pure: time is passed in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace monitor {

// Ctrl-C as a key: the host turns it into SIGINT.
inline constexpr std::string_view kInterruptKey = "\x03";

class TerminalKeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  // As curses waits (ESCDELAY) for the rest of a sequence after an ESC.
  static constexpr auto kEscapeWait = std::chrono::milliseconds(50);

  void Feed(std::string_view bytes, Clock::time_point now);
  // The next key, or "" when none is complete yet.
  std::string Next(Clock::time_point now);
  // When an incomplete ESC sequence is waiting: the moment Next decides on it.
  std::optional<Clock::time_point> DecisionDue() const;

 private:
  std::string bytes_;
  Clock::time_point lastArrival_{};
};

// The terminal's answers to "\e[16t" (cell size in pixels) and "\e[c" (primary device
// attributes; 4 among them means sixel graphics).
struct TerminalReplies {
  bool attributesSeen = false;
  bool sixel = false;
  int cellWidthPixels = 0, cellHeightPixels = 0;
};

inline constexpr std::string_view kTerminalQuestions = "\x1b[16t\x1b[c";

// Takes the replies out of bytes (whatever else is there, such as keys typed, stays) into replies.
void TakeTerminalReplies(std::string& bytes, TerminalReplies& replies);

}  // namespace monitor
