// Prompt detection: which byte of a reply ends it, however the reply is split into reads.
#include "hub/prompt_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace monitor {
namespace {

// The positions (after which byte) where prompts end, feeding from a line start.
std::vector<std::size_t> PromptEnds(const std::string& bytes) {
  PromptWatch watch;
  // Without this a prompt in the very first bytes would not count, as a prompt is only recognised
  // at a line start.
  watch.AtLineStart();
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Feed returns true on the byte that completes a prompt, its final space; i + 1 turns that
    // index into a count, so "scpi > " gives 7.
    if (watch.Feed(bytes[i])) ends.push_back(i + 1);
  }
  return ends;
}

struct Case {
  const char* legend;
  std::string bytes;
  // Empty when the bytes hold no prompt.
  std::vector<std::size_t> ends;
};

TEST(PromptWatch, FindsPromptsAtLineStartsOnly) {
  // Positions count from the first byte of the text: "FOO" with CR LF is 5 bytes and "E-113> "
  // another 7, so that prompt ends at 12.
  const std::vector<Case> cases = {
      {"plain prompt", "scpi > ", {7}},
      {"echo, answer, prompt", ":PTIM:TINT?\r\n+1.2E-09\r\nscpi > ", {30}},
      {"error prompt", "FOO\r\nE-113> ", {12}},
      {"error prompt, one digit, plus", "X\nE+1> ", {7}},
      {"LF-only line ends", "A\nscpi > ", {9}},
      {"prompt text inside an echo", "say scpi > \r\n", {}},
      {"prompt text inside an answer", "\r\nx scpi > \r\nscpi > ", {20}},
      {"no space after >", "scpi >\r\n", {}},
      {"four error digits", "\nE-1134> ", {}},
      {"no digits", "\nE-> ", {}},
      {"prompt then text then prompt on its own line", "scpi > abc\r\nscpi > ", {7, 19}},
      {"two prompts back to back, second not at a line start", "scpi > scpi > ", {7}},
      {"a near miss, then a prompt", "\r\nscpi x\r\nscpi > ", {17}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PromptEnds(c.bytes), c.ends) << c.legend;
  }
}

TEST(PromptWatch, NotAtALineStartUntilToldOrALineEnds) {
  PromptWatch watch;
  watch.AtLineStart();
  for (char c : std::string("abc"))
    EXPECT_FALSE(watch.Feed(c));
  // Overwritten on each byte, so after the loop it tells only whether the last one, the space,
  // ended a prompt.
  bool found = false;
  for (char c : std::string("scpi > "))
    found = watch.Feed(c);
  EXPECT_FALSE(found);
  // Stands in for a line end: the same bytes that were ignored after "abc" now count.
  watch.AtLineStart();
  for (char c : std::string("scpi > "))
    found = watch.Feed(c);
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace monitor
