// Keys from a text terminal's bytes, and the replies to the start-up questions.
#include "terminal/terminal_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace monitor {
namespace {

using Clock = TerminalKeyDecoder::Clock;
using std::chrono::milliseconds;

// Feeds all the bytes at one moment, then drains the decoder as if later had passed since. The
// clock is made up, so the tests never sleep.
std::vector<std::string> KeysOf(std::string_view bytes, milliseconds later) {
  TerminalKeyDecoder decoder;
  const Clock::time_point start{};
  decoder.Feed(bytes, start);
  std::vector<std::string> keys;
  // An empty string means no key for now, so bytes swallowed and bytes still undecided look the
  // same to the caller.
  for (std::string key = decoder.Next(start + later); !key.empty();
       key = decoder.Next(start + later)) {
    keys.push_back(key);
  }
  return keys;
}

TEST(TerminalKeys, BytesBecomeTheWindowsKeyTexts) {
  const auto wait = TerminalKeyDecoder::kEscapeWait;
  // later is the age of the bytes when they are read, and it matters where they end in an
  // unfinished sequence: a lone ESC gives nothing at 0 but counts as the key at exactly
  // kEscapeWait. Of two ESCs read at 0, the second settles the first and is itself left waiting,
  // so one key comes out.
  struct Case {
    const char* legend;
    std::string bytes;
    milliseconds later;
    std::vector<std::string> keys;
  } cases[] = {
      {"letters", "ab", milliseconds(0), {"a", "b"}},
      {"Enter, Tab, both Backspaces",
       "\r\t\x7f\x08",
       milliseconds(0),
       {"\r", "\t", "\x08", "\x08"}},
      {"Ctrl-C", "\x03", milliseconds(0), {"\x03"}},
      {"other controls give nothing",
       "\x01\n\x1a"
       "x",
       milliseconds(0),
       {"x"}},
      {"UTF-8 character whole",
       "\xc3\xa9"
       "z",
       milliseconds(0),
       {"\xc3\xa9", "z"}},
      {"lone ESC at once: not yet", "\x1b", milliseconds(0), {}},
      {"lone ESC after the wait", "\x1b", wait, {"\x1b"}},
      {"ESC twice: the first at once", "\x1b\x1b", milliseconds(0), {"\x1b"}},
      {"arrow key gives nothing",
       "\x1b[A"
       "q",
       milliseconds(0),
       {"q"}},
      {"function key with parameters", "\x1b[15;5~", milliseconds(0), {}},
      {"SS3 key",
       "\x1bOP"
       "k",
       milliseconds(0),
       {"k"}},
      {"Alt-x gives nothing",
       "\x1bx"
       "y",
       milliseconds(0),
       {"y"}},
      {"a reply string",
       "\x1bP>|term\x1b\\"
       "m",
       milliseconds(0),
       {"m"}},
      {"sequence cut short is dropped", "\x1b[1", wait, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeysOf(c.bytes, c.later), c.keys) << c.legend;
}

TEST(TerminalKeys, WaitsForTheRestOfASequenceArrivingLater) {
  TerminalKeyDecoder decoder;
  const Clock::time_point start{};
  decoder.Feed("\x1b", start);
  EXPECT_EQ(decoder.Next(start + milliseconds(10)), "");
  // An assertion that stops the test, because the next line dereferences the optional.
  ASSERT_TRUE(decoder.DecisionDue().has_value());
  EXPECT_EQ(*decoder.DecisionDue(), start + TerminalKeyDecoder::kEscapeWait);
  decoder.Feed("[B", start + milliseconds(20));
  // Feeding the rest of the sequence is enough to drop the deadline; no call to Next comes
  // between.
  EXPECT_FALSE(decoder.DecisionDue().has_value());
  EXPECT_EQ(decoder.Next(start + milliseconds(200)), "") << "the down arrow, not ESC";
}

TEST(TerminalReplies, TakesTheAnswersAndLeavesTheKeys) {
  struct Case {
    const char* legend;
    // rest is what must be left in the buffer: in "a", reply, "b" the reply is cut out and "ab"
    // remains, while an unfinished reply stays whole.
    std::string bytes, rest;
    bool seen, sixel;
    // The reply gives the height first: 6;20;10 is a cell 10 wide and 20 high. Both stay 0 when no
    // usable size came.
    int width, height;
  } cases[] = {
      {"sixel terminal", "\x1b[6;20;10t\x1b[?62;4;22c", "", true, true, 10, 20},
      {"no sixel, keys typed", "a\x1b[?1;2cb", "ab", true, false, 0, 0},
      {"4 only as part of 14", "\x1b[?14;22c", "", true, false, 0, 0},
      {"no answer yet", "\x1b[?62;", "\x1b[?62;", false, false, 0, 0},
      {"other reports stay", "\x1b[8;30;80t", "\x1b[8;30;80t", false, false, 0, 0},
      {"an unbelievable cell", "\x1b[6;99999999999;8t", "\x1b[6;99999999999;8t", false, false, 0,
       0},
  };
  for (const Case& c : cases) {
    // A copy, since the call removes the replies from the string it is given.
    std::string bytes = c.bytes;
    TerminalReplies replies;
    TakeTerminalReplies(bytes, replies);
    EXPECT_EQ(bytes, c.rest) << c.legend;
    EXPECT_EQ(replies.attributesSeen, c.seen) << c.legend;
    EXPECT_EQ(replies.sixel, c.sixel) << c.legend;
    EXPECT_EQ(replies.cellWidthPixels, c.width) << c.legend;
    EXPECT_EQ(replies.cellHeightPixels, c.height) << c.legend;
  }
}

}  // namespace
}  // namespace monitor
