// Text to number: the "&H"/"&O"/"&" whole-number forms and decimal numbers with blanks allowed
// among their characters, at most 18 significant digits, and one optional type character.
#include "numbers/parse_number.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "common/fatal_error.h"

namespace monitor {
namespace {

// Digits beyond this many significant ones count as zeros.
constexpr std::size_t kSignificantDigits = 18;
// Far beyond any double's decimal exponent (about -343..308), and far from int64 limits, so
// that exponent arithmetic on huge digit strings cannot overflow.
constexpr std::int64_t kExponentClamp = 1'000'000;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::int64_t Clamp(std::int64_t value) {
  if (value > kExponentClamp) return kExponentClamp;
  if (value < -kExponentClamp) return -kExponentClamp;
  return value;
}

double PositiveZero(double value) {
  return value == 0.0 ? 0.0 : value;
}

// "%" fits whole numbers in -32768..32767; "&" fits whole numbers; "!" and "#" fit anything.
void TakeTypeCharacter(std::string_view text, std::size_t pos, double value, bool wholeForm) {
  if (pos >= text.size()) return;
  char c = text[pos];
  if (c == '%') {
    if (!wholeForm || value < -32768.0 || value > 32767.0) throw FatalError(message::kTypeMismatch);
  } else if (c == '&') {
    if (!wholeForm) throw FatalError(message::kTypeMismatch);
  }
}

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  return v < base ? v : -1;
}

// text[pos] is the character after "&".
NumberReading ParseBasedWhole(std::string_view text, std::size_t pos) {
  int base = 8;
  if (pos < text.size() && (text[pos] == 'H' || text[pos] == 'h')) {
    base = 16;
    ++pos;
  } else if (pos < text.size() && (text[pos] == 'O' || text[pos] == 'o')) {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::uint64_t bits = 0;
  bool anyDigit = false;
  for (; pos < text.size(); ++pos) {
    int d = DigitValue(text[pos], base);
    if (d < 0) break;
    anyDigit = true;
    bits = bits * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // More than 32 bits of digits: no two's-complement reading exists.
    if (bits > 0xFFFF'FFFFu) throw FatalError(message::kOverflow);
  }
  if (!anyDigit) return {};
  std::int64_t value;
  if (bits <= 0xFFFFu) {
    value = bits >= 0x8000u ? static_cast<std::int64_t>(bits) - 0x1'0000
                            : static_cast<std::int64_t>(bits);
  } else {
    value = bits >= 0x8000'0000u ? static_cast<std::int64_t>(bits) - 0x1'0000'0000
                                 : static_cast<std::int64_t>(bits);
  }
  if (negative) value = -value;
  double result = PositiveZero(static_cast<double>(value));
  TakeTypeCharacter(text, pos, result, true);
  return {result, true};
}

NumberReading ParseDecimal(std::string_view text, std::size_t pos) {
  auto skipBlanks = [&] {
    while (pos < text.size() && IsBlank(text[pos]))
      ++pos;
  };

  skipBlanks();
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }

  std::string significant;  // from the first non-zero digit, at most kSignificantDigits
  std::int64_t scale = 0;   // value = significant x 10^(scale + exponent)
  bool anyDigit = false;
  bool point = false;
  for (;;) {
    skipBlanks();
    if (pos >= text.size()) break;
    char c = text[pos];
    if (IsDigit(c)) {
      anyDigit = true;
      if (significant.empty() && c == '0') {
        if (point) --scale;
      } else if (significant.size() < kSignificantDigits) {
        significant.push_back(c);
        if (point) --scale;
      } else if (!point) {
        ++scale;
      }
      scale = Clamp(scale);
      ++pos;
    } else if (c == '.' && !point) {
      point = true;
      ++pos;
    } else {
      break;
    }
  }
  if (!anyDigit) return {};

  bool exponentWritten = false;
  std::int64_t exponent = 0;
  if (pos < text.size() &&
      (text[pos] == 'E' || text[pos] == 'e' || text[pos] == 'D' || text[pos] == 'd')) {
    exponentWritten = true;
    ++pos;
    skipBlanks();
    bool exponentNegative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponentNegative = text[pos] == '-';
      ++pos;
    }
    for (;;) {
      skipBlanks();
      if (pos >= text.size() || !IsDigit(text[pos])) break;
      exponent = Clamp(exponent * 10 + (text[pos] - '0'));
      ++pos;
    }
    if (exponentNegative) exponent = -exponent;
  }
  skipBlanks();

  double value = 0.0;
  if (!significant.empty()) {
    std::int64_t total = Clamp(scale + exponent);
    std::string canonical = significant + "e" + std::to_string(total);
    auto [end, error] =
        std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
      // The decimal magnitude says which way it fell out of range.
      if (total + static_cast<std::int64_t>(significant.size()) > 0) {
        throw FatalError(message::kOverflow);
      }
      value = 0.0;
    } else if (error != std::errc()) {
      value = 0.0;
    }
  }
  if (negative) value = -value;
  value = PositiveZero(value);
  TakeTypeCharacter(text, pos, value, !point && !exponentWritten);
  return {value, true};
}

}  // namespace

double ParseNumber(std::string_view text) {
  return ReadNumber(text).value;
}

NumberReading ReadNumber(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n'))
    ++pos;
  if (pos < text.size() && text[pos] == '&') return ParseBasedWhole(text, pos + 1);
  return ParseDecimal(text, pos);
}

}  // namespace monitor
