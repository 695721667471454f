// A Quillet over fake devices, for the tests of its routines: every command, log byte and pixel
// it produces can be looked at.
#pragma once

#include "display/display_surface.h"
#include "quillet/quillet.h"
#include "tests/support/fakes.h"
#include "tests/support/memory_log_sink.h"

namespace monitor::testing {

struct QuilletRig {
  FakeDisplayHost host;
  DisplaySurface surface{host};
  FakeLink link;
  FakeSettings settings;
  FakeTicker ticker;
  MemoryLogSink sink;
  Quillet q{{surface, settings, link, ticker, sink}};
};

}  // namespace monitor::testing
