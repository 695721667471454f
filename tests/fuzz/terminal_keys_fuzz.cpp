// Random terminal input into the key decoder, in chunks at random moments: every key it gives is
// one the window could give (ESC, Enter, Tab, Backspace, Ctrl-C, a printable ASCII character or
// one whole UTF-8 character), and once time has passed nothing stays undecided. The start-up
// replies are taken out of the same bytes without harm.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "terminal/terminal_input.h"

namespace {

bool Acceptable(const std::string& key) {
  if (key.size() == 1) {
    const auto c = static_cast<unsigned char>(key[0]);
    return c == 0x1B || c == '\r' || c == '\t' || c == 0x08 || c == 0x03 || (c >= 0x20 && c < 0x7F);
  }
  const auto lead = static_cast<unsigned char>(key[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  return length == key.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using monitor::TerminalKeyDecoder;
  TerminalKeyDecoder decoder;
  TerminalKeyDecoder::Clock::time_point now{};
  std::size_t i = 0;
  while (i < size) {
    // Each chunk: one byte of length (1..16) and one of delay (0..255 ms), then the bytes.
    const std::size_t length = 1 + data[i] % 16;
    const int delay = i + 1 < size ? data[i + 1] : 0;
    i += 2;
    const std::size_t take = i < size ? std::min(length, size - i) : 0;
    now += std::chrono::milliseconds(delay);
    decoder.Feed(std::string_view(reinterpret_cast<const char*>(data + i), take), now);
    i += take;
    for (std::string key = decoder.Next(now); !key.empty(); key = decoder.Next(now)) {
      if (!Acceptable(key)) std::abort();
    }
  }
  now += std::chrono::seconds(1);
  for (std::string key = decoder.Next(now); !key.empty(); key = decoder.Next(now)) {
    if (!Acceptable(key)) std::abort();
  }
  if (decoder.DecisionDue().has_value()) std::abort();

  std::string bytes(reinterpret_cast<const char*>(data), size);
  monitor::TerminalReplies replies;
  monitor::TakeTerminalReplies(bytes, replies);
  if (bytes.size() > size || replies.cellWidthPixels < 0 || replies.cellHeightPixels < 0) {
    std::abort();
  }
  return 0;
}
