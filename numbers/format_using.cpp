// FormatUsing: a number written into a fixed-width field described by a picture. The number is
// first brought to a 16-significant-digit decimal form (exact half rounding up), then rounded half
// away from zero to the digits the field shows; a number too wide for its field is written after
// the overflow mark "%", in full or in exponential form.
#include "numbers/format_using.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <system_error>

namespace monitor {
namespace {

// The digits of the intermediate decimal form.
constexpr std::ptrdiff_t kDecimalDigits = 16;

// A double has at most 767 significant decimal digits; 800 after the point in scientific form
// gives the exact expansion with room to spare, plus sign, point and exponent.
constexpr int kExactPrecision = 800;
constexpr std::size_t kExactBufferBytes = 832;

struct Picture {
  bool signPosition = false;
  bool point = false;
  std::ptrdiff_t integerPositions = 0;  // I: the "#"s before the point, plus the sign position
  std::ptrdiff_t decimals = 0;          // d
};

// An optional leading "+", "#"s, an optional "." and more "#"s; other characters are ignored.
Picture ParsePicture(std::string_view text) {
  Picture p;
  std::size_t i = 0;
  if (!text.empty() && text[0] == '+') {
    p.signPosition = true;
    p.integerPositions = 1;
    i = 1;
  }
  for (; i < text.size(); ++i) {
    if (text[i] == '.' && !p.point) {
      p.point = true;
    } else if (text[i] == '#') {
      ++(p.point ? p.decimals : p.integerPositions);
    }
  }
  return p;
}

// The magnitude is 0.digits x 10^exponent; digits has no trailing zeros and starts with a
// non-zero digit, except for zero itself: "0" with exponent 0.
struct Decimal {
  bool negative = false;
  std::string digits = "0";
  std::ptrdiff_t exponent = 0;

  bool IsZero() const { return digits == "0"; }
};

void DropTrailingZeros(std::string& digits) {
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
}

// Keeps the first `keep` digits, rounding half up on the dropped ones (a carry may run out of
// the first digit). keep < 0 or keep >= length changes nothing; keep = 0 leaves "1" or zero.
void RoundTo(Decimal& number, std::ptrdiff_t keep) {
  auto& digits = number.digits;
  if (number.IsZero() || keep < 0 || keep >= static_cast<std::ptrdiff_t>(digits.size())) return;
  const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
  digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    std::ptrdiff_t i = keep - 1;
    for (; i >= 0 && digits[static_cast<std::size_t>(i)] == '9'; --i) {
      digits[static_cast<std::size_t>(i)] = '0';
    }
    if (i >= 0) {
      ++digits[static_cast<std::size_t>(i)];
    } else {
      digits = "1";
      ++number.exponent;
    }
  }
  if (digits.empty()) {
    // Rounded to zero: the sign stays as it was.
    digits = "0";
    number.exponent = 0;
    return;
  }
  DropTrailingZeros(digits);
}

// The first 16 significant digits of the exact decimal expansion, an exact half rounding up.
Decimal SixteenDigitForm(double value) {
  Decimal number;
  if (value == 0.0) return number;
  number.negative = value < 0.0;
  std::array<char, kExactBufferBytes> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                    std::chars_format::scientific, kExactPrecision);
  if (result.ec != std::errc()) return number;  // cannot happen: the buffer is large enough
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t e = text.find('e');
  std::string digits;
  digits.reserve(e);
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  int scientificExponent = 0;
  const char* first = text.data() + e + 1;
  if (*first == '+') ++first;
  std::from_chars(first, text.data() + text.size(), scientificExponent);
  number.digits = std::move(digits);
  number.exponent = scientificExponent + 1;
  DropTrailingZeros(number.digits);
  RoundTo(number, kDecimalDigits);
  return number;
}

// Digits [from, from + count) of D, with "0"s where D has none.
std::string DigitsPadded(const std::string& digits, std::ptrdiff_t from, std::ptrdiff_t count) {
  std::string out;
  for (std::ptrdiff_t i = from; i < from + count; ++i) {
    out += (i >= 0 && i < static_cast<std::ptrdiff_t>(digits.size()))
               ? digits[static_cast<std::size_t>(i)]
               : '0';
  }
  return out;
}

std::string Spaces(std::ptrdiff_t count) {
  return std::string(count > 0 ? static_cast<std::size_t>(count) : 0, ' ');
}

std::string ExponentialForm(const Picture& p, Decimal number, const std::string& sign,
                            char letter) {
  const std::ptrdiff_t d = p.decimals;
  std::ptrdiff_t m = p.integerPositions - 1 > 0 ? p.integerPositions - 1 : 0;
  if (m + d == 0) m = 1;
  RoundTo(number, m + d);
  const std::ptrdiff_t x = number.exponent - m;

  std::string out = "%";
  const std::ptrdiff_t needExp = m + static_cast<std::ptrdiff_t>(sign.size());
  out += needExp > p.integerPositions ? std::string("%") : Spaces(p.integerPositions - needExp);
  out += sign;
  out += DigitsPadded(number.digits, 0, m);
  if (p.point) out += "." + DigitsPadded(number.digits, m, d);
  out += letter;
  out += x < 0 ? '-' : '+';
  const std::ptrdiff_t magnitude = x < 0 ? -x : x;
  if (magnitude >= 100) {
    out += '%';
    out += static_cast<char>('0' + magnitude % 10);
  } else {
    out += static_cast<char>('0' + magnitude / 10);
    out += static_cast<char>('0' + magnitude % 10);
  }
  return out;
}

std::string Format(std::string_view pictureText, double value, char letter) {
  const Picture p = ParsePicture(pictureText);
  if (!std::isfinite(value)) {
    // Never passed in; written as an overflowing field rather than left undefined.
    if (std::isnan(value)) return "%NAN";
    return std::string("%") + (value < 0 ? "-" : (p.signPosition ? "+" : "")) + "INF";
  }

  const Decimal exact = SixteenDigitForm(value);
  Decimal number = exact;
  const std::ptrdiff_t d = p.decimals;
  RoundTo(number, number.exponent + d);

  const std::ptrdiff_t n = (!number.IsZero() && number.exponent > 0) ? number.exponent : 0;
  const std::string sign = number.negative ? "-" : (p.signPosition ? "+" : "");
  const std::ptrdiff_t need = n + static_cast<std::ptrdiff_t>(sign.size());
  const std::ptrdiff_t positions = p.integerPositions;

  if (need > positions + 4) return ExponentialForm(p, exact, sign, letter);

  std::string decimals;
  if (p.point) {
    if (n > 0) {
      decimals = DigitsPadded(number.digits, n, d);
    } else {
      // 0.D x 10^e with e <= 0: -e zeros, then D, cut or padded to d places.
      const std::ptrdiff_t zeros = -number.exponent < d ? -number.exponent : d;
      decimals = std::string(static_cast<std::size_t>(zeros), '0') +
                 DigitsPadded(number.digits, 0, d - zeros);
    }
    decimals.insert(0, ".");
  }

  std::string out;
  if (need < positions && n == 0) {
    out = Spaces(positions - need - 1) + sign + "0";
  } else if (need <= positions) {
    out = Spaces(positions - need) + sign + DigitsPadded(number.digits, 0, n);
  } else {
    out = "%" + sign + DigitsPadded(number.digits, 0, n);
  }
  return out + decimals;
}

}  // namespace

std::string FormatUsing(std::string_view picture, double value) {
  return Format(picture, value, 'D');
}

std::string FormatUsing(std::string_view picture, float value) {
  return Format(picture, static_cast<double>(value), 'E');
}

}  // namespace monitor
