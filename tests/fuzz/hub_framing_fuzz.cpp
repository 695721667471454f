// Fuzzes the hub's framing: prompt detection against a plain reference (the line so far is
// exactly a prompt), and the exchange routing under any traffic (clients' lines, receiver bytes
// with stray prompts, echoes and error prompts, time passing, clients leaving and coming, the port
// going away), where held output must never pass its bound and a command must never go out while
// an exchange is open.
//
// Input: records of [operation][length][bytes...].
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "hub/exchange_router.h"
#include "hub/prompt_watch.h"

namespace {

using monitor::ExchangeRouter;
using monitor::RouterLimits;

constexpr int kClients = 3;
constexpr RouterLimits kLimits{.replyTimeout = std::chrono::milliseconds(50),
                               .heldBytes = 512,
                               .lineBytes = 16,
                               .waitingLines = 4};

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The reference: a prompt ends at a byte when the line up to it is exactly a prompt.
void CheckPromptWatch(std::string_view bytes) {
  static const std::regex kPromptLine("scpi > |E[-+][0-9]{1,3}> ");
  monitor::PromptWatch watch;
  std::string line;
  for (const char byte : bytes) {
    if (byte == '\x01') {  // stands for a command sent: the next byte starts a line
      watch.AtLineStart();
      line.clear();
      continue;
    }
    const bool found = watch.Feed(byte);
    if (byte == '\r' || byte == '\n') {
      line.clear();
      Check(!found);
      continue;
    }
    line.push_back(byte);
    Check(found == std::regex_match(line, kPromptLine));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckPromptWatch(std::string_view(reinterpret_cast<const char*>(data), size));

  ExchangeRouter router(kLimits);
  std::vector<ExchangeRouter::ClientId> ids;
  for (int i = 0; i < kClients; ++i)
    ids.push_back(router.AddClient("c"));
  ExchangeRouter::Time now{};
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t operation = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::string_view bytes(reinterpret_cast<const char*>(data + at + 2), length);
    at += 2 + length;
    ExchangeRouter::ClientId& id = ids[operation % kClients];
    const bool wasOpen = router.ExchangeOpen();
    switch ((operation / kClients) % 6) {
      case 0:
        router.FromClient(id, bytes, now);
        break;
      case 1:
        router.FromReceiver(bytes, now);
        break;
      case 2:
        now += std::chrono::milliseconds(length);
        router.Advance(now);
        break;
      case 3:
        router.Delivered(id, length);
        if (length % 2) router.Reading(id);
        break;
      case 4:
        router.RemoveClient(id);
        id = router.AddClient("c");
        break;
      case 5:
        router.SetPortPresent(length % 2 == 0, now);
        break;
    }
    if (const auto line = router.TakeCommand()) {
      Check(router.ExchangeOpen());
      Check(!line->empty() && line->back() == '\r' && line->size() <= kLimits.lineBytes + 1);
      // An exchange that was open when this step began must have ended within it.
      Check(!wasOpen || (operation / kClients) % 6 != 0);
    }
    for (const auto held : ids)
      Check(router.PendingOutput(held).size() <= kLimits.heldBytes);
  }
  return 0;
}
