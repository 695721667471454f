// Fuzzes ParseReply: random reply lines (0..27 bytes of 32..255) at random poll steps, with and
// without diagnostic mode and logging, on a real surface and an in-memory log. "Overflow" and
// "Type mismatch" are the program's own way to end; any other failure, crash or sanitizer report
// is a fault.
//
// Input layout: byte 0 holds the mode bits, byte 1 the starting chart column; then records of
// [step][length][line bytes...].
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "quillet/quillet.h"
#include "tests/support/fakes.h"
#include "tests/support/memory_log_sink.h"

namespace {

constexpr std::size_t kLineBufferBytes = 27;
constexpr int kStepChoices = 7;  // -1 and 0..5

void Run(const std::uint8_t* data, std::size_t size) {
  using namespace monitor;
  if (size < 2) return;
  testing::FakeDisplayHost host;
  DisplaySurface surface(host);
  testing::FakeSettings settingsSource;
  testing::FakeLink link;
  testing::FakeTicker ticker;
  testing::MemoryLogSink sink;
  Quillet q(QuilletDevices{surface, settingsSource, link, ticker, sink});
  surface.OpenDisplay();
  q.log.CreateLog();
  q.settings.diagnosticFlag = (data[0] & 1) ? "1" : "0";
  q.loggingActive = (data[0] & 2) != 0;
  q.chartX = 2 + data[1] * 636 / 255;  // 2..638: 638 wraps at the first EFC reply

  std::size_t i = 2;
  while (i + 2 <= size) {
    q.pollStep = data[i] % kStepChoices - 1;
    std::size_t length = data[i + 1] % (kLineBufferBytes + 1);
    i += 2;
    if (length > size - i) length = size - i;
    std::string line;
    for (std::size_t k = 0; k < length; ++k) {
      const std::uint8_t b = data[i + k];
      line.push_back(static_cast<char>(b < 32 ? b + 32 : b));  // the loop keeps only 32..255
    }
    i += length;
    q.lineBuffer = line;
    ParseReply(q);
    if (q.chartX < 2 || q.chartX > 638) __builtin_trap();
    if (surface.TextColour() != 15) __builtin_trap();
  }
  q.log.CloseLog();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    Run(data, size);
  } catch (const monitor::FatalError& e) {
    if (e.Message() != monitor::message::kOverflow &&
        e.Message() != monitor::message::kTypeMismatch)
      __builtin_trap();
  }
  return 0;
}
