/*
 * Matches output against the two prompt forms as it arrives, keeping only the line's bytes that
 * may still become one. Feed asks PromptMatch after each byte it watches: 1 waits for more, 2
 * reports the prompt, 0 gives up on the line.
 */
#include "hub/prompt_watch.h"

#include <string_view>

namespace monitor {
namespace {

constexpr std::string_view kPrompt = "scpi > ";
constexpr std::size_t kMostErrorDigits = 3;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Text that runs out before the final blank gives 1: "E-11" may go on, "E-113> " gives 2, and
// "E-1134" gives 0 at the fourth digit.
int ErrorPromptMatch(const std::string& text) {
  // E, sign, digits, '>', ' '
  std::size_t i = 0;
  if (i == text.size()) return 1;
  if (text[i++] != 'E') return 0;
  if (i == text.size()) return 1;
  if (text[i] != '-' && text[i] != '+') return 0;
  ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) {
    if (++digits > kMostErrorDigits) return 0;
    ++i;
  }
  if (i == text.size()) return 1;
  if (digits == 0 || text[i++] != '>') return 0;
  if (i == text.size()) return 1;
  if (text[i++] != ' ') return 0;
  return i == text.size() ? 2 : 0;
}

}  // namespace

int PromptMatch(const std::string& text) {
  if (text.size() <= kPrompt.size() && kPrompt.substr(0, text.size()) == text) {
    return text.size() == kPrompt.size() ? 2 : 1;
  }
  return ErrorPromptMatch(text);
}

void PromptWatch::AtLineStart() {
  watching_ = true;
  candidate_.clear();
}

bool PromptWatch::Feed(char byte) {
  if (byte == '\r' || byte == '\n') {
    AtLineStart();
    return false;
  }
  if (!watching_) return false;
  candidate_.push_back(byte);
  const int match = PromptMatch(candidate_);
  if (match == 1) return false;
  // Match or mismatch, the watch ends until the next CR, LF or AtLineStart.
  watching_ = false;
  candidate_.clear();
  return match == 2;
}

}  // namespace monitor
