// Finds the receiver's prompt in its output, a byte at a time, so that a prompt split over any
// number of reads is still found. A prompt counts only at the start of a line (after CR or LF,
// or as the first bytes after a command or after the port opened): the same text inside an
// echo or an answer line is not a prompt.
#pragma once

#include <cstddef>
#include <string>

namespace monitor {

// "scpi > " or an error prompt: "E-" (or "E+"), one to three digits, "> ".
class PromptWatch {
 public:
  // The next byte starts a line: after a command was sent, and when the port (re)opens.
  void AtLineStart();
  // True when this byte is the last of a prompt.
  bool Feed(char byte);

  // The longest prompt: "E-123> ".
  static constexpr std::size_t kLongestPromptBytes = 7;

 private:
  bool watching_ = true;
  std::string candidate_;  // the bytes of the line so far, while they may still be a prompt
};

// 0 when text can be no prompt's beginning, 1 when it is a proper beginning of one, 2 when it is
// a whole prompt.
int PromptMatch(const std::string& text);

}  // namespace monitor
