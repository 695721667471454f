// Reading settings items from file bytes (line ends, commas, quotes, NUL, Ctrl-Z, the number item,
// the line each item began on, the detail of each failure) and the settings file itself (missing,
// not a regular file, unreadable, locked, huge, closed afterwards).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/fatal_error.h"
#include "link/settings.h"
#include "tests/link/scratch_directory.h"

namespace monitor {
namespace {

// Bytes from a literal, NULs included.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N counts the terminating NUL that the compiler adds, so N - 1 leaves it out. Passing the
  // length keeps NULs inside the literal, where building from a bare pointer would stop at the
  // first: Bytes("\0\0") gives two bytes, not an empty string.
  return std::string(literal, N - 1);
}

// One successful read. The legend names the case in test output, and the bytes stand for the whole
// content of a settings file.
struct ReadCase {
  const char* legend;
  std::string bytes;
  // With 3 the fourth item is not read, so the expected diagnosticFlag is empty even when the
  // bytes hold one.
  int itemCount;
  // The test compares comPort, baudRate, updateRate and diagnosticFlag. Other members, such as
  // itemLines, are not checked here and have tests of their own below.
  Settings expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as ReadCase. Without it, a failing case would be printed as a raw dump of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.legend;
}

class ReadSettingsValue : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSettingsValue, GivesItems) {
  const ReadCase& c = GetParam();
  Settings s = ReadSettingsFrom(c.bytes, c.itemCount);
  EXPECT_EQ(s.comPort, c.expected.comPort);
  EXPECT_EQ(s.baudRate, c.expected.baudRate);
  EXPECT_EQ(s.updateRate, c.expected.updateRate);
  // -0.0f == 0.0f is true, so the comparison above cannot tell them apart. This check makes the
  // "-0" case prove that the sign is dropped.
  EXPECT_FALSE(std::signbit(s.updateRate));
  EXPECT_EQ(s.diagnosticFlag, c.expected.diagnosticFlag);
}

const Settings kUsual{"1", "9600", 10.0f, "0"};

// An LF does not end an item while the file reads as it stands. "1\n9600\n10\n0\n" would be one
// long item with nothing after it, so its LFs are taken as line ends. With ",2400,5,1" appended,
// four items are found without that, and the port becomes "19600100". Changing when the second
// reading applies shifts results between these neighbouring cases.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, ReadSettingsValue,
    ::testing::Values(
        ReadCase{"CR LF lines", "1\r\n9600\r\n10\r\n0\r\n", 4, kUsual},
        ReadCase{"CR lines", "1\r9600\r10\r0\r", 4, kUsual},
        ReadCase{"one line with commas", "1,9600,10,0", 4, kUsual},
        // The one-line files a user writes with echo (LF) or printf (CR LF).
        ReadCase{"one line with commas and LF", "1,9600,10,0\n", 4, kUsual},
        ReadCase{"one line with commas and CR LF", "1,9600,10,0\r\n", 4, kUsual},
        ReadCase{
            "one line with commas and LF for Tessel", "1,9600,10,0\n", 3, {"1", "9600", 10.0f, ""}},
        ReadCase{"no line end after the last", "1\r\n9600\r\n10\r\n0", 4, kUsual},
        ReadCase{"three items for Tessel", "1\r\n9600\r\n10\r\n", 3, {"1", "9600", 10.0f, ""}},
        ReadCase{
            "fourth item left unread", "1\r\n9600\r\n10\r\n0\r\n", 3, {"1", "9600", 10.0f, ""}},
        ReadCase{"Ctrl-Z after the third item",
                 Bytes("1\r\n9600\r\n10\r\n\x1a"
                       "0\r\n"),
                 3,
                 {"1", "9600", 10.0f, ""}},
        // Lines ended by LF alone, read as the CR LF lines they were meant to be.
        ReadCase{"LF lines", "1\n9600\n10\n0\n", 4, kUsual},
        ReadCase{"LF lines for Tessel", "1\n9600\n10\n", 3, {"1", "9600", 10.0f, ""}},
        ReadCase{"LF lines without a line end after the last", "1\n9600\n10\n0", 4, kUsual},
        ReadCase{"LF lines after an LF line of commas", "1,9600\n10\n0\n", 4, kUsual},
        ReadCase{"a byte-order mark before CR LF lines",
                 "\xEF\xBB\xBF"
                 "1\r\n9600\r\n10\r\n0\r\n",
                 4, kUsual},
        ReadCase{"a byte-order mark before LF lines",
                 "\xEF\xBB\xBF"
                 "1\n9600\n10\n0\n",
                 4, kUsual},
        // A file with LF line ends that reads as it stands reads the same.
        ReadCase{"LF lines run together",
                 "1\n9600\n10\n0\n,2400,5,1",
                 4,
                 {"19600100", "2400", 5.0f, "1"}},
        ReadCase{"an LF kept in the number field of a one-line file for Tessel",
                 "1,9600,10\n0\n",
                 3,
                 {"1", "9600", 100.0f, ""}},
        ReadCase{
            "LF CR lines run together", "1\n\r9600\n\r,2400,5,1", 4, {"19600", "2400", 5.0f, "1"}},
        ReadCase{"CR then a byte other than LF", "1\r\r9600\r10\r0", 4, {"1", "", 9600.0f, "10"}},
        ReadCase{"empty lines", "1\r\n\r\n\r\n0\r\n", 4, {"1", "", 0.0f, "0"}},
        ReadCase{"empty last item after a comma", "1,9600,10,\r\n", 4, {"1", "9600", 10.0f, ""}},
        ReadCase{"a tab is an item's byte", "1,9600,10,\t", 4, {"1", "9600", 10.0f, ""}},
        ReadCase{"more items than read", "1,9600,10,0,7,8", 4, kUsual},
        ReadCase{"NUL bytes dropped everywhere",
                 Bytes("\0"
                       "1\0\r\0\n"
                       "96\0"
                       "00\r\n1\0"
                       "0\r\n\0"
                       "0\0"),
                 4, kUsual}));

// An unquoted text item loses its outer spaces, leading tabs and inner LFs, so "1\n2" reads "12",
// but it keeps inner spaces and trailing tabs. A quoted item keeps everything up to the closing
// quote. After that quote, spaces and one separator are skipped; any other byte already belongs to
// the next item, so "\"1\"9600" gives 1 and then 9600.
INSTANTIATE_TEST_SUITE_P(
    TextItems, ReadSettingsValue,
    ::testing::Values(
        ReadCase{"spaces around", " 1 \r\n 9600  \r\n10\r\n 0\r\n", 4, kUsual},
        ReadCase{"leading tabs go, trailing tabs stay",
                 "\t 1\t\r\n9600\r\n10\r\n0\t \r\n",
                 4,
                 {"1\t", "9600", 10.0f, "0\t"}},
        ReadCase{
            "inner spaces stay", "1 x\r\n9 600\r\n10\r\n0\r\n", 4, {"1 x", "9 600", 10.0f, "0"}},
        ReadCase{"1x as it is", "1x\r\n9600\r\n10\r\n0\r\n", 4, {"1x", "9600", 10.0f, "0"}},
        ReadCase{
            "LF inside dropped", "1\n2\r\n96\n00\r\n10\r\n0\r\n", 4, {"12", "9600", 10.0f, "0"}},
        ReadCase{"quoted", "\"1\"\r\n9600\r\n10\r\n0\r\n", 4, kUsual},
        ReadCase{"quoted keeps commas, CR, LF and spaces",
                 "\" a,b\r\nc \"\r\n9600\r\n10\r\n0\r\n",
                 4,
                 {" a,b\r\nc ", "9600", 10.0f, "0"}},
        ReadCase{"spaces then comma after the closing quote", "\"1\"   ,9600,10,0", 4, kUsual},
        ReadCase{"another byte after the closing quote starts the next item", "\"1\"9600,10,0", 4,
                 kUsual},
        ReadCase{"unclosed quote runs to the end",
                 "1,9600,10,\"0,1\r\n",
                 4,
                 {"1", "9600", 10.0f, "0,1\r\n"}},
        ReadCase{"a quote inside an unquoted item is kept",
                 "1\"2\r\n9600\r\n10\r\n0",
                 4,
                 {"1\"2", "9600", 10.0f, "0"}}));

// The third line of "1", "9600", <line>, "0" with CR LF line ends.
ReadCase UpdateRate(const char* line, float expected, std::string flag = "0") {
  // The line serves as both legend and data. ReadCase keeps the bare pointer, so pass a string
  // literal or something else that outlives the test run. The flag needs changing when the line
  // itself holds a fourth item: in "10 seconds" the space ends the number and "seconds" is read as
  // the flag, leaving the "0" line unread.
  return ReadCase{line,
                  std::string("1\r\n9600\r\n") + line + "\r\n0\r\n",
                  4,
                  {"1", "9600", expected, std::move(flag)}};
}

// The number is taken from the front of the field and the rest is ignored, so "10abc" gives 10 and
// "abc" gives 0 without a failure. A value too small for a float, such as 1E-50, also becomes 0.
// An LF stays in the field but does not split the digits: "1\n0" reads as 10, and a CR straight
// after that LF does not end the field either.
INSTANTIATE_TEST_SUITE_P(
    NumberItem, ReadSettingsValue,
    ::testing::Values(
        UpdateRate("10", 10), UpdateRate(" 10", 10), UpdateRate("+10", 10), UpdateRate("1E1", 10),
        UpdateRate("1e1", 10), UpdateRate("10.0", 10), UpdateRate("&HA", 10),
        UpdateRate("10abc", 10), UpdateRate("\t10", 10), UpdateRate("abc", 0), UpdateRate("", 0),
        UpdateRate("-0", 0), UpdateRate("1E-50", 0), UpdateRate("0.1", 0.1f),
        UpdateRate("3.4028235E38", FLT_MAX), UpdateRate("\"10\"", 0),  // no quoted form for numbers
        UpdateRate("10 seconds", 10, "seconds"),
        ReadCase{"spaces then comma after a number", "1,9600,10   ,0", 4, kUsual},
        ReadCase{"spaces then CR LF after a number", "1,9600,10  \r\n0", 4, kUsual},
        ReadCase{"LF kept in the number field", "1,9600,1\n0\r0", 4, kUsual},
        ReadCase{"CR after LF inside the number field", "1,9600,1\n\r0\r0", 4, kUsual}));

// One read that must fail, with both parts of the error: the short message and the detail that
// names the file, the item and, for a bad number, its line.
struct FailureCase {
  const char* legend;
  std::string bytes;
  int itemCount;
  // A view, so it must refer to text that outlives the case, as the message constants do.
  std::string_view message;
  // An owning string, because some details are joined at run time with kSpacesHint.
  std::string detail;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.legend;
}

class ReadSettingsFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReadSettingsFailure, EndsWithMessage) {
  const FailureCase& c = GetParam();
  try {
    ReadSettingsFrom(c.bytes, c.itemCount);
    // Reached when the read succeeds. Without it, a case that stopped failing would pass, since
    // the checks sit in the catch block.
    ADD_FAILURE() << "no failure";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.Detail(), c.detail);
  }
}

// The ending of the detail when the last item before the data ran out has spaces inside it. It is
// a plain pointer, so the cases wrap their first part in std::string before adding it.
constexpr const char* kSpacesHint =
    ": items are separated by commas or line ends, not by spaces: 1,9600,10,0";

INSTANTIATE_TEST_SUITE_P(
    Failures, ReadSettingsFailure,
    ::testing::Values(
        FailureCase{"empty file", "", 3, message::kInputPastEndOfFile,
                    "Z3815A.SET: the data ends before the port number (item 1 of 3)"},
        FailureCase{"only spaces", "   ", 3, message::kInputPastEndOfFile,
                    "Z3815A.SET: the data ends before the port number (item 1 of 3)"},
        FailureCase{"only NUL bytes", Bytes("\0\0"), 3, message::kInputPastEndOfFile,
                    "Z3815A.SET: the data ends before the port number (item 1 of 3)"},
        FailureCase{"items with spaces between them", "1 9600 10 0\r\n", 4,
                    message::kInputPastEndOfFile,
                    std::string("Z3815A.SET: the data ends before the line speed (item 2 of 4); "
                                "the port number reads \"1 9600 10 0\"") +
                        kSpacesHint},
        FailureCase{"items with spaces between them and an LF", "1 9600 10 0\n", 3,
                    message::kInputPastEndOfFile,
                    std::string("Z3815A.SET: the data ends before the line speed (item 2 of 3); "
                                "the port number reads \"1 9600 10 0\"") +
                        kSpacesHint},
        FailureCase{"the rest after spaces in the line speed", "1,9600 10 0", 4,
                    message::kInputPastEndOfFile,
                    std::string("Z3815A.SET: the data ends before the update rate (item 3 of 4); "
                                "the line speed reads \"9600 10 0\"") +
                        kSpacesHint},
        // Only the item right before the end is looked at: "9 600" is a speed as good as 9600.
        FailureCase{"a space in an earlier item", "1\r\n9 600\r\n10\r\n", 4,
                    message::kInputPastEndOfFile,
                    "Z3815A.SET: the data ends before the diagnostic flag (item 4 of 4)"},
        FailureCase{"too few LF lines", "1\n9600\n", 4, message::kInputPastEndOfFile,
                    "Z3815A.SET: the data ends before the update rate (item 3 of 4)"},
        // A carriage return in the file: not the LF-only case.
        FailureCase{"LF CR lines", "1\n\r9600\n\r10\n\r0\n\r", 3, message::kInputPastEndOfFile,
                    "Z3815A.SET: the data ends before the line speed (item 2 of 3)"},
        FailureCase{"three items for Quillet", "1\r\n9600\r\n10\r\n", 4,
                    message::kInputPastEndOfFile,
                    "Z3815A.SET: the data ends before the diagnostic flag (item 4 of 4)"},
        FailureCase{"three LF lines for Quillet", "1,9600,10\n", 4, message::kInputPastEndOfFile,
                    "Z3815A.SET: the data ends before the diagnostic flag (item 4 of 4)"},
        FailureCase{"Ctrl-Z after the third item",
                    Bytes("1\r\n9600\r\n10\r\n\x1a"
                          "0\r\n"),
                    4, message::kInputPastEndOfFile,
                    "Z3815A.SET: the data ends at a Ctrl-Z byte before the diagnostic flag (item 4 "
                    "of 4)"},
        FailureCase{"spaces after the third item", "1,9600,10,   ", 4, message::kInputPastEndOfFile,
                    "Z3815A.SET: the data ends before the diagnostic flag (item 4 of 4)"},
        FailureCase{"type character that does not fit", "1\r\n9600\r\n1.5%\r\n0\r\n", 4,
                    message::kTypeMismatch,
                    "Z3815A.SET, line 3: update rate \"1.5%\" ends in a type character that does "
                    "not fit"},
        FailureCase{"too large for single", "1\r\n9600\r\n1E39\r\n0\r\n", 4, message::kOverflow,
                    "Z3815A.SET, line 3: update rate \"1E39\" is too large"},
        FailureCase{"too large for single, negative", "1,9600,-1E39,0", 4, message::kOverflow,
                    "Z3815A.SET, line 1: update rate \"-1E39\" is too large"},
        FailureCase{"too large for double, after a quoted port over two lines",
                    "\"1\r\"\r9600\r1E400\r0\r", 4, message::kOverflow,
                    "Z3815A.SET, line 4: update rate \"1E400\" is too large"},
        FailureCase{"a kept line feed shown as \\n", "1,9600,1E\n400,0\r\n", 4, message::kOverflow,
                    "Z3815A.SET, line 1: update rate \"1E\\n400\" is too large"},
        FailureCase{"LF lines read as CR LF lines fail as those do", "1\n9600\n1.5%\n0\n", 4,
                    message::kTypeMismatch,
                    "Z3815A.SET, line 3: update rate \"1.5%\" ends in a type character that does "
                    "not fit"}));

// What the number item's field held, for a message that must name it rather than its value 0.
TEST(ReadSettingsFrom, KeepsWhatTheUpdateRateFieldHeld) {
  struct Case {
    std::string line;
    std::string field;
    // Tells a real zero from text that is no number: "0" and "abc" both give the value 0, but only
    // the first sets this. "&H" without digits is not a number either.
    bool isNumber;
  } cases[] = {{"10", "10", true}, {"abc", "abc", false}, {"", "", false},
               {"0", "0", true},   {"&H", "&H", false},   {"\tx1", "\tx1", false}};
  for (const Case& c : cases) {
    // The case's line goes third, where the update rate is read. The field keeps the text as it
    // stood, including a leading tab that the number itself ignores.
    const Settings s = ReadSettingsFrom("1\r\n9600\r\n" + c.line + "\r\n0\r\n", 4);
    EXPECT_EQ(s.updateRateField, c.field) << c.line;
    EXPECT_EQ(s.updateRateIsNumber, c.isNumber) << c.line;
  }
}

TEST(ReadSettingsFrom, RemembersTheLineEachItemBeganOn) {
  struct Case {
    const char* legend;
    std::string bytes;
    std::array<int, 4> lines;
  } cases[] = {
      {"CR LF lines", "1\r\n9600\r\n10\r\n0\r\n", {1, 2, 3, 4}},
      {"CR lines", "1\r9600\r10\r0", {1, 2, 3, 4}},
      {"one line", "1,9600,10,0", {1, 1, 1, 1}},
      {"an item after an empty line", "1\r\n\r\n10\r\n0", {1, 2, 3, 4}},
      {"a quoted item over two lines", "\"1\r\n\"\r\n9600,10\r\n0", {1, 3, 3, 4}},
      {"an LF alone counts as a line's end", "1\r\n9600\n,10,0", {1, 2, 3, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadSettingsFrom(c.bytes, 4).itemLines, c.lines) << c.legend;
  }
  EXPECT_EQ(ReadSettingsFrom("1,9600,10,0", 3).itemLines, (std::array<int, 4>{1, 1, 1, 0}));
}

// The settings file on disk, in a scratch working directory.
class SettingsFileTest : public ::testing::Test {
 protected:
  void Write(const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are on disk before a test reads them. Binary mode writes them as given, and opening
    // replaces any earlier content.
    std::ofstream(std::string(kSettingsFileName), std::ios::binary) << bytes;
  }
  // Gives the message of the failure, or "no failure" when the read succeeds, so both outcomes can
  // be compared as text. Each call uses a new SettingsFile, so nothing carries over between calls.
  // Exceptions other than FatalError pass through and fail the test.
  static std::string FailureOf(int itemCount) {
    try {
      SettingsFile().ReadSettings(itemCount);
    } catch (const FatalError& e) {
      return std::string(e.Message());
    }
    return "no failure";
  }
  // "message / detail" of the failure reading four items.
  static std::string FailureWithDetail() {
    try {
      SettingsFile().ReadSettings(4);
    } catch (const FatalError& e) {
      return std::string(e.Message()) + " / " + e.Detail();
    }
    return "no failure";
  }
  static int OpenDescriptors() {
    // The listing includes the descriptor that the iterator itself holds open. That adds the same
    // amount to each count, so compare two results and don't rely on a single one. It needs
    // Linux's /proc.
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator()));
  }

  // GoogleTest builds a new fixture for each test, so each one starts in its own directory. The
  // relative settings file name is meant to land there.
  testing::ScratchDirectory scratch;
};

TEST_F(SettingsFileTest, ReadsTheFileAndClosesIt) {
  Write("2\r\n19200\r\n5\r\n1\r\n");
  // Taken after Write has closed its stream, so a later difference can come only from reading.
  const int before = OpenDescriptors();
  Settings s = SettingsFile().ReadSettings(4);
  EXPECT_EQ(s.comPort, "2");
  EXPECT_EQ(s.baudRate, "19200");
  EXPECT_EQ(s.updateRate, 5.0f);
  EXPECT_EQ(s.diagnosticFlag, "1");
  EXPECT_EQ(OpenDescriptors(), before);

  // A second read shows that the first left no lock or other state behind that would block it.
  EXPECT_EQ(FailureOf(4), "no failure");
  Write("1\r\n");
  EXPECT_EQ(FailureOf(3), message::kInputPastEndOfFile);
  // The read just before ended in an exception, so this covers closing on the failure path as well
  // as on the normal one.
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SettingsFileTest, MissingFile) {
  EXPECT_EQ(FailureWithDetail(), "File not found / Z3815A.SET: No such file or directory");
  // A dangling link is a missing file too.
  std::filesystem::create_symlink("nowhere", std::string(kSettingsFileName));
  // The link itself exists, but opening it follows it to a target that does not, which gives the
  // same system error as no file at all.
  EXPECT_EQ(FailureWithDetail(), "File not found / Z3815A.SET: No such file or directory");
}

// None of these is read, waited on or taken into memory: each is refused at once.
TEST_F(SettingsFileTest, WhatIsNotARegularFileIsRefused) {
  struct Case {
    const char* legend;
    // Run inside the loop rather than when the table is built, because all the cases use the same
    // name and only one can exist at a time.
    std::function<void()> make;
    std::string failure;
  } cases[] = {
      {"a directory", [] { std::filesystem::create_directory(std::string(kSettingsFileName)); },
       "Path/File access error / Z3815A.SET: is a directory"},
      // Opening it to read would wait for a writer that never comes.
      {"a FIFO", [] { ASSERT_EQ(::mkfifo(kSettingsFileName.data(), 0644), 0); },
       "Path/File access error / Z3815A.SET: is a FIFO, not a regular file"},
      // Read whole, it would grow the program without end.
      {"a link to /dev/zero",
       [] { std::filesystem::create_symlink("/dev/zero", std::string(kSettingsFileName)); },
       "Path/File access error / Z3815A.SET: is a character device, not a regular file"},
  };
  for (const Case& c : cases) {
    // Clears the entry of the case before, since creating a FIFO or link fails when the name is
    // taken. It does nothing on the first pass, and it removes a link without touching its target.
    std::filesystem::remove_all(std::string(kSettingsFileName));
    c.make();
    EXPECT_EQ(FailureWithDetail(), c.failure) << c.legend;
  }
}

TEST_F(SettingsFileTest, ReadsNoMoreThanTheItemsCouldNeed) {
  // The items of a huge file come from its start; the rest is never read.
  std::string bytes = "1,9600,10,\"";
  // The fourth item opens with a quote that is never closed, so it runs to the end of whatever was
  // read. Its length therefore shows how many bytes were taken from the 8 MiB file.
  bytes.resize(8 * 1024 * 1024, 'x');
  Write(bytes);
  const Settings s = SettingsFile().ReadSettings(4);
  EXPECT_EQ(s.comPort, "1");
  // Reading stops at 64 KiB, or 65,536 bytes. The 11 bytes up to and including the quote are not
  // part of the flag, which leaves 65,525.
  EXPECT_EQ(s.diagnosticFlag.size(), 64u * 1024 - std::string("1,9600,10,\"").size());
}

TEST_F(SettingsFileTest, LockHeldElsewhereIsPermissionDenied) {
  Write("1,9600,10,0");
  const std::string name(kSettingsFileName);
  // A flock lock belongs to the open file, not to the process, so a separate open here conflicts
  // with the reader's just as another program's would.
  int other = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // LOCK_NB makes the test fail at once instead of hanging if the lock cannot be had.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(FailureWithDetail(), "Permission denied / Z3815A.SET: locked by another program");
  ::close(other);
  // Closing the only descriptor of that open file released the lock, so the same file can now be
  // read.
  EXPECT_EQ(FailureOf(4), "no failure");
}

TEST_F(SettingsFileTest, UnreadableFileIsAccessError) {
  Write("1,9600,10,0");
  // Write permission alone, set after the content is written. Passing data() to a C function
  // relies on the name being NUL-terminated, which a string_view does not promise by itself.
  ASSERT_EQ(::chmod(kSettingsFileName.data(), 0200), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(FailureWithDetail(), "Path/File access error / Z3815A.SET: Permission denied");
    return;
  }
  // Root reads anything: look from a child that gave its rights up.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  // Rights given up for good would also be lost to the tests that follow, so a child process does
  // it. Its exit status carries the result back, because an expectation that failed in the child
  // would not be recorded in the parent.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group must change first: once the user id is no longer root, the process may not change
    // its group. _exit skips destructors and exit handlers, so the child neither cleans up the
    // scratch directory nor finishes the parent's test run.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // Without this, a directory the child cannot enter would look like a wrong message. The chmod
    // of the scratch directory above is what lets it through.
    if (::access(kSettingsFileName.data(), F_OK) != 0) ::_exit(3);  // must see the file
    ::_exit(FailureWithDetail() == "Path/File access error / Z3815A.SET: Permission denied" ? 0
                                                                                            : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong message, 2: could not drop rights, 3: no file";
}

}  // namespace
}  // namespace monitor
