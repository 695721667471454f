// ParseNumber: decimal and "&" forms, blanks, the 18-digit rule, correct rounding, range limits
// and type characters.
#include "numbers/parse_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <string>

#include "common/fatal_error.h"

namespace monitor {
namespace {

// Checks ParseNumber through tables of texts, plus a direct look at ReadNumber's found flag. Three
// tables of ValueCase (decimal texts, long digit strings, "&" forms) feed one shared test body
// that compares the result exactly, while a table of FailureCase feeds a second body that expects
// a FatalError with a given message. Where a literal would hide which digits count, Nearest works
// out the expected double from the text those digits should amount to.
struct ValueCase {
  std::string text;
  double expected;
};

// The double nearest to a decimal text, as an independent correctly rounding conversion sees it.
double Nearest(std::string_view decimal) {
  // Stays 0 if from_chars rejects the text or finds it out of range, so pass only plain decimals a
  // double can hold: no leading blank and no "+".
  double value = 0;
  std::from_chars(decimal.data(), decimal.data() + decimal.size(), value);
  return value;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ValueCase. The cut at 40 characters keeps the 1000-digit cases from flooding the output.
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << '"' << c.text.substr(0, 40) << '"';
}

// Whether a number stood there at all, which a message about a value of 0 needs to know.
TEST(ReadNumber, SaysWhetherTheTextHeldANumber) {
  // None of these has a digit where one is needed: "E5" has only an exponent, ",1" stops at the
  // comma, and 9 is no octal digit in "&O9".
  for (const char* none : {"", "  ", "abc", "+", "-", ".", "E5", "--5", ",1", "&H", "&Hxyz", "&O9"})
    EXPECT_FALSE(ReadNumber(none).found) << '"' << none << '"';
  // One digit is enough, whatever follows it: "0abc" and "1E" count as numbers, and "0" and "-0"
  // are found although their value is 0.
  for (const char* some : {"0", "-0", ".5", "0abc", " 1 2", "&H0", "&7", "1E"}) {
    EXPECT_TRUE(ReadNumber(some).found) << '"' << some << '"';
    // Both functions must read the same value, or a caller that checks found first would go on
    // with a different number.
    EXPECT_EQ(ReadNumber(some).value, ParseNumber(some)) << '"' << some << '"';
  }
}

// Empty on purpose: it only ties the parameter type to the suite name that TEST_P and the three
// instantiations below share.
class ParseNumberValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParseNumberValue, GivesExpectedValue) {
  const ValueCase& c = GetParam();
  // A FatalError thrown here is not caught in this body; googletest reports it as a failure of the
  // case.
  double result = ParseNumber(c.text);
  EXPECT_EQ(result, c.expected) << "text: \"" << c.text << "\"";
  // Needed beside the comparison above because -0.0 == 0.0 holds: "-0" or "-1E-400" could return a
  // negative zero and still pass there.
  EXPECT_FALSE(std::signbit(result) && result == 0.0) << "negative zero from \"" << c.text << "\"";
}

// Blanks are skipped even inside a number, so "1 E - 2" is 1E-2 = 0.01. Reading stops at the first
// character that cannot continue the number: "12,5" gives 12 and "1.2.3" gives 1.2. An exponent
// without digits counts as none, so "1E+" is 1. A value too small for a double becomes 0 without
// an error, unlike one too large, which is in the failure table.
INSTANTIATE_TEST_SUITE_P(
    Decimal, ParseNumberValue,
    ::testing::Values(
        ValueCase{"", 0}, ValueCase{"  12", 12}, ValueCase{"+12", 12}, ValueCase{"-12", -12},
        ValueCase{"12 34", 1234}, ValueCase{"- 5", -5}, ValueCase{".5", 0.5}, ValueCase{"5.", 5},
        ValueCase{"1E3", 1000}, ValueCase{"1e3", 1000}, ValueCase{"1D3", 1000},
        ValueCase{"1d3", 1000}, ValueCase{"2.5E-3", 0.0025}, ValueCase{"1E", 1},
        ValueCase{"1E+", 1}, ValueCase{"E5", 0}, ValueCase{",0", 0}, ValueCase{",1", 0},
        ValueCase{"12,5", 12}, ValueCase{"--5", 0}, ValueCase{"+", 0}, ValueCase{".", 0},
        ValueCase{"1.2.3", 1.2}, ValueCase{"1.5.2", 1.5}, ValueCase{"ABC", 0}, ValueCase{"abc", 0},
        ValueCase{"007", 7}, ValueCase{"10abc", 10}, ValueCase{"1 2", 12},
        ValueCase{"-.5E-1", -0.05}, ValueCase{"1 E - 2", 0.01}, ValueCase{"\t\n 12", 12},
        ValueCase{"1\r\n2\t3", 123}, ValueCase{"1E-400", 0}, ValueCase{"-1E-400", 0},
        ValueCase{"-0", 0}, ValueCase{"-0.0E5", 0}, ValueCase{"1.7976931348623157E308", DBL_MAX},
        ValueCase{"1E-310", Nearest("1e-310")},
        // Type characters that fit are dropped, also after blanks.
        ValueCase{"12%", 12}, ValueCase{"12 %", 12}, ValueCase{"12!", 12}, ValueCase{"1.5#", 1.5},
        ValueCase{"1.5!", 1.5}, ValueCase{"12&", 12}, ValueCase{"-32768%", -32768},
        ValueCase{"32767%", 32767}, ValueCase{"1E5#", 1e5}));

// With 19 digits, 1234567890123456789 is read as ...780. Zeros in front use up none of the 18, or
// the 1.5 case would lose its digits. Digits and exponent must be combined before any range
// decision: 1000 ones are about 1.11E999, and E-990 brings that down to 1.11E9; likewise 300 zeros
// after the point and then 1E300 give 0.1.
INSTANTIATE_TEST_SUITE_P(
    SignificantDigits, ParseNumberValue,
    ::testing::Values(
        // Digits after the 18th count as zeros, wherever the point stands.
        ValueCase{"1234567890123456789", Nearest("1234567890123456780")},
        ValueCase{"1234567890123456789.9", Nearest("1234567890123456780")},
        ValueCase{"0.1234567890123456789", Nearest("0.123456789012345678")},
        ValueCase{"0.000001234567890123456789", Nearest("0.00000123456789012345678")},
        ValueCase{"000000000000000000001.5", 1.5},
        // Ties between two doubles go to the even one; no hand arithmetic gets these right.
        ValueCase{"9007199254740993", 9007199254740992.0},
        ValueCase{"9007199254740995", 9007199254740996.0},
        ValueCase{"2.2250738585072011E-308", Nearest("2.2250738585072011e-308")},
        // Long digit strings and exponents cannot overflow the exponent arithmetic.
        ValueCase{std::string(1000, '1') + "E-990", Nearest("1.11111111111111111e9")},
        ValueCase{"0." + std::string(300, '0') + "1E300", 0.1},
        ValueCase{"0." + std::string(400, '0') + "1", 0},
        ValueCase{"1E" + std::string(1000, '0') + "1", 10},
        ValueCase{"1E-99999999999999999999999", 0}, ValueCase{"0E99999999999999999999999", 0}));

// The size of the value picks the sign rule. Up to 16 bits it is read as a signed 16-bit number,
// so &HFFFF is 65535 - 65536 = -1; &H10000 needs more and stays 65536 until bit 31 is set, where
// &H80000000 turns negative. Leading zeros do not widen it: &H0000000000A is 10. "&" without a
// letter is octal, so &17 is 8 + 7 = 15, and a sign may follow the prefix. A blank right after
// "&H" ends the number.
INSTANTIATE_TEST_SUITE_P(
    BasedWhole, ParseNumberValue,
    ::testing::Values(
        ValueCase{"&HFFFF", -1}, ValueCase{"&H8000", -32768}, ValueCase{"&H7FFF", 32767},
        ValueCase{"&H10000", 65536}, ValueCase{"&H28283F", 2631743}, ValueCase{"&H383F3F", 3686207},
        ValueCase{"&H002020", 8224}, ValueCase{"&HFFFFFFFF", -1},
        ValueCase{"&H80000000", -2147483648.0}, ValueCase{"&H7FFFFFFF", 2147483647},
        ValueCase{"&H0000000000A", 10}, ValueCase{"&hffff", -1}, ValueCase{"&hff", 255},
        ValueCase{"&HaB", 171}, ValueCase{"&H-A", -10}, ValueCase{"&H+A", 10}, ValueCase{"&H-0", 0},
        ValueCase{"&O17", 15}, ValueCase{"&o17", 15}, ValueCase{"&17", 15}, ValueCase{"&-17", -15},
        ValueCase{"&O177777", -1}, ValueCase{"&O37777777777", -1}, ValueCase{"&O18", 1},
        ValueCase{"&H", 0}, ValueCase{"&Hxyz", 0}, ValueCase{"&O9", 0}, ValueCase{"&", 0},
        ValueCase{" \t&HA", 10}, ValueCase{"&H A", 0}, ValueCase{"&HFFFF%", -1},
        ValueCase{"&H10000&", 65536}, ValueCase{"&HA!", 10}));

// The message is a view and holds no copy, so the text behind it must outlive the stored
// parameters.
struct FailureCase {
  std::string text;
  std::string_view message;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << '"' << c.text.substr(0, 40) << '"';
}

// A second fixture is needed because a parameterised suite has one parameter type, here
// FailureCase.
class ParseNumberFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ParseNumberFailure, EndsWithMessage) {
  const FailureCase& c = GetParam();
  try {
    double value = ParseNumber(c.text);
    // Reached only if nothing was thrown. The wrongly accepted value is printed to show how the
    // text was read.
    ADD_FAILURE() << "\"" << c.text << "\" gave " << value;
  } catch (const FatalError& e) {
    // Compares the message too, since an overflow and a type mismatch both arrive as FatalError.
    // An exception of another type passes this handler and fails the test in googletest.
    EXPECT_EQ(e.Message(), c.message) << "text: \"" << c.text << "\"";
  }
}

// 1.7976931348623159E308 lies just past DBL_MAX, whose own digits, ending in 157, pass in the
// decimal table. &H100000000 and &O40000000000 are both 2^32, the first value past 32 bits. For
// "%" the way the number is written matters as well as its value: "5.%" and "1E1%" are whole and
// small but fail for the point or the exponent, while 32768 and &H10000 (65536) fail for being
// outside -32768 to 32767.
INSTANTIATE_TEST_SUITE_P(
    Failures, ParseNumberFailure,
    ::testing::Values(
        FailureCase{"1E400", message::kOverflow}, FailureCase{"-1E400", message::kOverflow},
        FailureCase{"1.7976931348623159E308", message::kOverflow},
        FailureCase{"1E99999999999999999999999", message::kOverflow},
        FailureCase{std::string(400, '9'), message::kOverflow},
        // More than 32 bits of digits have no two's-complement reading.
        FailureCase{"&H100000000", message::kOverflow},
        FailureCase{"&O40000000000", message::kOverflow},
        FailureCase{"1.5%", message::kTypeMismatch}, FailureCase{"5.%", message::kTypeMismatch},
        FailureCase{"1E1%", message::kTypeMismatch}, FailureCase{"1E%", message::kTypeMismatch},
        FailureCase{"32768%", message::kTypeMismatch},
        FailureCase{"-32769%", message::kTypeMismatch},
        FailureCase{"1.5 %", message::kTypeMismatch}, FailureCase{"1.5&", message::kTypeMismatch},
        FailureCase{"1D2&", message::kTypeMismatch},
        FailureCase{"&H10000%", message::kTypeMismatch}));

}  // namespace
}  // namespace monitor
