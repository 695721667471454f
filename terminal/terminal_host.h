// The text terminal behind DisplayHost and LoopHost, beside the SDL window: the surface drawn in
// the terminal the program was started from (over SSH, on the Linux console, in tmux), keys read
// from it, its bell, and the main loop's sleep in poll() on its input and a wake descriptor.
// While open it has the alternate screen, a hidden cursor and raw input without echo; all of it is
// put back on every way out: Close, the fatal error report's first write to the console, the
// destructor, and a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), which is re-raised.
// Standard error on the same terminal is held meanwhile and written out when it is given back.
#pragma once

#include <memory>
#include <string>

#include "display/display_surface.h"
#include "host/monitor_host.h"

namespace monitor {

class TerminalHost : public MonitorHost {
 public:
  // programName ("Quillet", "Tessel") goes into the note a too small terminal shows.
  explicit TerminalHost(std::string programName);
  ~TerminalHost() override;
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // The surface whose cells are drawn; set before OpenDisplay.
  void AttachSurface(const DisplaySurface* surface) override { surface_ = surface; }

  // DisplayHost. Open throws FatalError("Illegal function call") when standard output is no
  // terminal or terminfo does not know it.
  void Open() override;
  void Close(bool clearConsole) override;
  void ClearConsole() override;
  std::string ReadKey() override;
  void Bell() override;

  // LoopHost
  void Wake() override;
  using LoopHost::Idle;
  void Idle(LoopClock::time_point deadline) override;
  void AfterBusyPass() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  const DisplaySurface* surface_ = nullptr;
};

}  // namespace monitor
