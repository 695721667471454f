// Random settings-file bytes read with three and with four items: a FatalError is an ordinary
// outcome; anything else (a crash, another exception, an infinite or NaN updateRate) is a fault.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/fatal_error.h"
#include "link/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int itemCount : {3, 4}) {
    try {
      monitor::Settings s = monitor::ReadSettingsFrom(bytes, itemCount);
      if (!std::isfinite(s.updateRate)) std::abort();
      if (s.updateRate == 0.0f && std::signbit(s.updateRate)) std::abort();
      if (itemCount == 3 && !s.diagnosticFlag.empty()) std::abort();
    } catch (const monitor::FatalError&) {
    }
  }
  return 0;
}
