// Key decoding for the text terminal, and the start-up replies.
#include "terminal/terminal_input.h"

#include <algorithm>
#include <vector>

namespace monitor {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\a';

bool IsFinal(char c) {
  return c >= 0x40 && c <= 0x7E;
}

enum class Scan { kComplete, kIncomplete };

// The length of the escape sequence at the start of bytes (which begins with ESC).
Scan EscapeLength(std::string_view bytes, std::size_t& length) {
  if (bytes.size() < 2) return Scan::kIncomplete;
  const char kind = bytes[1];
  if (kind == '[') {  // CSI: parameters and intermediates, then one final byte
    for (std::size_t i = 2; i < bytes.size(); ++i) {
      if (IsFinal(bytes[i])) {
        length = i + 1;
        return Scan::kComplete;
      }
      if (bytes[i] < 0x20 || bytes[i] > 0x3F) {  // not part of a CSI: stop before it
        length = i;
        return Scan::kComplete;
      }
    }
    return Scan::kIncomplete;
  }
  if (kind == 'O') {  // SS3 and one byte
    if (bytes.size() < 3) return Scan::kIncomplete;
    length = 3;
    return Scan::kComplete;
  }
  if (kind == 'P' || kind == ']' || kind == '_' || kind == '^' || kind == 'X') {
    // A string, ended by ST (ESC \) or BEL.
    for (std::size_t i = 2; i < bytes.size(); ++i) {
      if (bytes[i] == kBel) {
        length = i + 1;
        return Scan::kComplete;
      }
      if (bytes[i] == kEsc && i + 1 < bytes.size() && bytes[i + 1] == '\\') {
        length = i + 2;
        return Scan::kComplete;
      }
    }
    return Scan::kIncomplete;
  }
  length = 2;  // ESC and a key: Alt with that key, which has no character of its own
  return Scan::kComplete;
}

std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// A reply's numbers, each cut to kLargestNumber (a terminal's answer is not trusted to be small).
constexpr int kLargestNumber = 99999;
// A cell of more pixels than this is no answer to believe.
constexpr int kLargestCellPixels = 512;

std::vector<int> Numbers(std::string_view text) {
  std::vector<int> numbers;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    int value = 0;
    for (char c : text.substr(start, end - start)) {
      if (c < '0' || c > '9') break;
      value = std::min(kLargestNumber, value * 10 + (c - '0'));
    }
    numbers.push_back(value);
    start = end + 1;
  }
  return numbers;
}

}  // namespace

void TerminalKeyDecoder::Feed(std::string_view bytes, Clock::time_point now) {
  if (bytes.empty()) return;
  bytes_.append(bytes);
  lastArrival_ = now;
}

std::optional<TerminalKeyDecoder::Clock::time_point> TerminalKeyDecoder::DecisionDue() const {
  if (bytes_.empty() || bytes_[0] != kEsc) return std::nullopt;
  std::size_t length = 0;
  if (EscapeLength(bytes_, length) == Scan::kComplete) return std::nullopt;
  return lastArrival_ + kEscapeWait;
}

std::string TerminalKeyDecoder::Next(Clock::time_point now) {
  while (!bytes_.empty()) {
    const auto lead = static_cast<unsigned char>(bytes_[0]);
    if (lead == static_cast<unsigned char>(kEsc)) {
      std::size_t length = 0;
      if (bytes_.size() >= 2 && bytes_[1] == kEsc) {  // ESC typed twice: the first is a key
        bytes_.erase(0, 1);
        return std::string(1, kEsc);
      }
      if (EscapeLength(bytes_, length) == Scan::kIncomplete) {
        if (now - lastArrival_ < kEscapeWait) return "";
        // Nothing more came: a lone ESC is the key, a sequence cut short is dropped.
        const bool lone = bytes_.size() == 1;
        bytes_.erase(0, lone ? 1 : bytes_.size());
        if (lone) return std::string(1, kEsc);
        continue;
      }
      bytes_.erase(0, length);
      continue;
    }
    if (lead >= 0x80) {
      const std::size_t length = Utf8Length(lead);
      if (length == 1) {  // a stray continuation byte
        bytes_.erase(0, 1);
        continue;
      }
      if (bytes_.size() < length) {
        if (now - lastArrival_ < kEscapeWait) return "";
        bytes_.clear();
        return "";
      }
      std::string key = bytes_.substr(0, length);
      bytes_.erase(0, length);
      return key;
    }
    bytes_.erase(0, 1);
    switch (lead) {
      case '\r':
        return "\r";
      case '\t':
        return "\t";
      case 0x08:
      case 0x7F:  // the Backspace key, as the window gives it
        return "\x08";
      case 0x03:
        return std::string(kInterruptKey);
      default:
        if (lead >= 0x20) return std::string(1, static_cast<char>(lead));
        break;  // other control bytes have no key of their own
    }
  }
  return "";
}

void TakeTerminalReplies(std::string& bytes, TerminalReplies& replies) {
  std::string rest;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == kEsc && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t length = 0;
      if (EscapeLength(std::string_view(bytes).substr(i), length) == Scan::kComplete) {
        const std::string_view sequence = std::string_view(bytes).substr(i, length);
        const char final = sequence.back();
        if (final == 'c' && sequence.size() > 3 && sequence[2] == '?') {
          replies.attributesSeen = true;
          for (int n : Numbers(sequence.substr(3, sequence.size() - 4)))
            replies.sixel = replies.sixel || n == 4;
          i += length;
          continue;
        }
        if (final == 't') {
          const std::vector<int> n = Numbers(sequence.substr(2, sequence.size() - 3));
          if (n.size() == 3 && n[0] == 6 && n[1] > 0 && n[2] > 0 && n[1] <= kLargestCellPixels &&
              n[2] <= kLargestCellPixels) {
            replies.cellHeightPixels = n[1];
            replies.cellWidthPixels = n[2];
            i += length;
            continue;
          }
        }
      }
    }
    rest += bytes[i++];
  }
  bytes = std::move(rest);
}

}  // namespace monitor
