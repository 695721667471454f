// FormatUsing: field texts for the four pictures the monitors use, with the rounding ties,
// field limits, overflow forms and extreme values where a formatter most easily goes wrong.
#include "numbers/format_using.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

namespace monitor {
namespace {

enum class Kind { kDouble, kSingle };

struct Case {
  const char* picture;
  double value;
  Kind kind;
  const char* expected;  // each "·" stands for a space
};

std::string Spaced(std::string text) {
  const std::string dot = "\u00B7";
  for (std::size_t at = text.find(dot); at != std::string::npos; at = text.find(dot, at)) {
    text.replace(at, dot.size(), " ");
  }
  return text;
}

std::string Format(const Case& c) {
  return c.kind == Kind::kSingle ? FormatUsing(c.picture, static_cast<float>(c.value))
                                 : FormatUsing(c.picture, c.value);
}

constexpr Kind D = Kind::kDouble;
constexpr Kind S = Kind::kSingle;

const Case kCases[] = {
    // The documented table: EFC, 1PPS, satellite counts and the step digit.
    {"+########", 0, D, "·······+0"},
    {"+########", 123, D, "·····+123"},
    {"+########", -123, D, "·····-123"},
    {"+########", 1234.5, D, "····+1235"},
    {"+########", -1234.5, D, "····-1235"},
    {"+########", 0.4, D, "·······+0"},
    {"+########", -0.4, D, "·······-0"},
    {"+########", 12345678, D, "+12345678"},
    {"+########", -12345678, D, "-12345678"},
    {"+########", 99999999.5, D, "%+100000000"},
    {"+########", 123456789, D, "%+123456789"},
    {"+########", 1e12, D, "%+10000000D+05"},
    {"+########", 1e20, D, "%+10000000D+13"},
    {"+####.#", 0, D, "···+0.0"},
    {"+####.#", 0.5, D, "···+0.5"},
    {"+####.#", -0.5, D, "···-0.5"},
    {"+####.#", 0.04, D, "···+0.0"},
    {"+####.#", -0.04, D, "···-0.0"},
    {"+####.#", 0.05, D, "···+0.1"},
    {"+####.#", 0.35, D, "···+0.4"},
    {"+####.#", 2.25, D, "···+2.3"},
    {"+####.#", -2.25, D, "···-2.3"},
    {"+####.#", 12.34, D, "··+12.3"},
    {"+####.#", 1234.56, D, "+1234.6"},
    {"+####.#", 9999.96, D, "%+10000.0"},
    {"+####.#", -12345.6, D, "%-12345.6"},
    {"+####.#", 123456789, D, "%+1234.6D+05"},
    {"+####.#", 123456789.01, D, "%+1234.6D+05"},
    {"##", 0, S, "·0"},
    {"##", 7, S, "·7"},
    {"##", 12, S, "12"},
    {"##", 2.5, S, "·3"},
    {"##", 0.4, S, "·0"},
    {"##", -0.4, S, "-0"},
    {"##", -9, S, "-9"},
    {"##", 100, S, "%100"},
    {"##", -10, S, "%-10"},
    {"##", 1e6, S, "%·1E+06"},
    {"##", -1e6, S, "%-1E+06"},
    {"#", 1, S, "1"},
    {"#", 6, S, "6"},
    {"#", 0, S, "0"},
    {"#", 0.5, S, "1"},
    {"#", -0.4, S, "-"},
    {"#", 9.6, S, "%10"},
    {"#", -5, S, "%-5"},
    {"#", 1e9, S, "%1E+09"},
    {"#", -1e9, S, "%%-1E+09"},

    // Rounding happens on the 16-digit form: the double just below 2.5 has the 16-digit form
    // 2.5 and so rounds up, the one just below 0.5 keeps its 9s and rounds down.
    {"+########", 2.4999999999999996, D, "·······+3"},
    {"+########", 0.49999999999999994, D, "·······+0"},
    {"+####.#", -0.05, D, "···-0.1"},
    {"+####.#", 0.0951, D, "···+0.1"},
    {"+####.#", 0.001, D, "···+0.0"},
    {"+####.#", -0.001, D, "···-0.0"},
    {"+####.#", 0.16, D, "···+0.2"},

    // Field limits: the last value that fits and the first that overflows, for each picture.
    {"+########", 99999999.4, D, "+99999999"},
    {"+########", -99999999.4, D, "-99999999"},
    {"+########", -99999999.5, D, "%-100000000"},
    {"+####.#", 9999.94, D, "+9999.9"},
    {"+####.#", 9999.95, D, "%+10000.0"},
    {"+####.#", -9999.94, D, "-9999.9"},
    {"##", 99.4, S, "99"},
    {"##", 99.5, S, "%100"},
    {"##", -9.4, S, "-9"},
    {"##", -9.5, S, "%-10"},
    {"#", 9.4, S, "9"},
    {"#", 9.5, S, "%10"},

    // The widest "%" form, and the first exponential one; a carry inside the exponential form;
    // the exponential form rounds the 16-digit form, not the field-rounded one (which would
    // give 12345679 here).
    {"+########", 999999999999, D, "%+999999999999"},
    {"+########", 9999999950000, D, "%+10000000D+06"},
    {"+########", 1234567849999.5, D, "%+12345678D+05"},
    {"##", 999999, S, "%999999"},
    {"##", 9999999, S, "%·1E+07"},
    {"#", 99999, S, "%99999"},
    {"#", 999999, S, "%1E+06"},
    {"#", -9999, S, "%-9999"},
    {"#", -99999, S, "%%-1E+05"},

    // Exponent magnitudes around 100: "%" and the last digit from 100 on.
    {"+########", 1e106, D, "%+10000000D+99"},
    {"+########", 1e107, D, "%+10000000D+%0"},
    {"+########", 1e108, D, "%+10000000D+%1"},

    // Negative zero is zero, with no minus sign.
    {"+########", -0.0, D, "·······+0"},
    {"+####.#", -0.0, D, "···+0.0"},
    {"##", -0.0, S, "·0"},
    {"#", -0.0, S, "0"},

    // The extremes of both types: denormals round to a signed zero, the largest values reach
    // an exponent of 100 or more (doubles) or the single's largest exponent.
    {"+####.#", std::numeric_limits<double>::denorm_min(), D, "···+0.0"},
    {"+####.#", -std::numeric_limits<double>::denorm_min(), D, "···-0.0"},
    {"+########", DBL_MIN, D, "·······+0"},
    {"+########", DBL_MAX, D, "%+17976931D+%1"},
    {"+########", -DBL_MAX, D, "%-17976931D+%1"},
    {"+####.#", DBL_MAX, D, "%+1797.7D+%5"},
    {"##", std::numeric_limits<float>::denorm_min(), S, "·0"},
    {"#", -std::numeric_limits<float>::denorm_min(), S, "-"},
    {"##", FLT_MAX, S, "%·3E+38"},
    {"#", -FLT_MAX, S, "%%-3E+38"},

    // The exponent letter follows the type, not the picture.
    {"##", 1e6, D, "%·1D+06"},
    {"+########", 1099511627776, S, "%+10995116E+05"},
    {"+########", 1099511627776, D, "%+10995116D+05"},

    // An exact binary tie at the 17th digit rounds up on the 16-digit form (half-even on the
    // binary value would keep ...456); a wider picture shows all 16 digits.
    {"+################", 1234567890123456.5, D, "+1234567890123457"},
    {"+################", 1234567890123454.5, D, "+1234567890123455"},
};

TEST(FormatUsingTest, FieldTexts) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << '"' << c.picture << "\" " << (c.kind == Kind::kSingle ? "single " : "double ")
                 << std::hexfloat << c.value);
    EXPECT_EQ(Format(c), Spaced(c.expected));
  }
}

// Never passed in, but must still give a marked field rather than undefined behaviour.
TEST(FormatUsingTest, NonFiniteValuesGiveAnOverflowMark) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(FormatUsing("+########", inf), "%+INF");
  EXPECT_EQ(FormatUsing("#", -std::numeric_limits<float>::infinity()), "%-INF");
  EXPECT_EQ(FormatUsing("+####.#", std::nan("")), "%NAN");
}

}  // namespace
}  // namespace monitor
