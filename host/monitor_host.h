// What a program shows itself on: the picture and keyboard the surface needs (DisplayHost), the
// sleep of the main loop (LoopHost), and the surface whose pixels it presents. The main routine
// holds its host only through this interface, so the window is one host among others.
#pragma once

#include <string>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "host/loop_host.h"

namespace monitor {

class MonitorHost : public DisplayHost, public LoopHost {
 public:
  // The surface whose pixels are presented; set before the display opens.
  virtual void AttachSurface(const DisplaySurface* surface) = 0;
  // Whether Open may wait without end on something outside (a display server that does not
  // answer), so that a stop signal meanwhile must end the program at once. A host whose opening
  // is bounded and changes the terminal (raw mode) says no: a stop is then seen once Open returns,
  // and the ending gives the terminal back.
  virtual bool OpenMayHang() const { return true; }
  // Whether the fatal error report may wait for a key (when a person could be at the terminal).
  virtual bool MayWaitForKey() const { return true; }
};

// Open found no graphical display at all (none named in the environment, or the server refused):
// the one failure another host may take over from. Every other failure of Open is a plain
// FatalError.
class NoGraphicalDisplay : public FatalError {
 public:
  explicit NoGraphicalDisplay(std::string detail)
      : FatalError(message::kIllegalFunctionCall, std::move(detail)) {}
};

}  // namespace monitor
