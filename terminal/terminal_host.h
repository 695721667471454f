// The text terminal behind DisplayHost and LoopHost, beside the SDL window: the surface drawn in
// the terminal the program was started from (over SSH, on the Linux console, in tmux), keys read
// from it, its bell, and the main loop's sleep in poll() on its input and a wake descriptor.
// While open it has the alternate screen, a hidden cursor and raw input without echo; all of it is
// put back on every way out, in bounded time even when nobody reads the terminal: Close, the
// fatal error report's first write to the console, the destructor, and a crash signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT), which is re-raised. Standard error on the same terminal is held
// meanwhile and written out after it is given back. The console is never cleared: leaving the
// alternate screen shows the user's screen as it was.
#pragma once

#include <memory>
#include <string>

#include "display/display_surface.h"
#include "host/monitor_host.h"

namespace monitor {

class TerminalHost : public MonitorHost {
 public:
  // programName ("Quillet", "Tessel") goes into the note a too small terminal shows;
  // stopDescriptor, when not -1, is readable once a stop is requested (it cuts the opening's wait
  // for the terminal's answers short).
  explicit TerminalHost(std::string programName, int stopDescriptor = -1);
  ~TerminalHost() override;
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // The surface whose cells are drawn; set before OpenDisplay.
  void AttachSurface(const DisplaySurface* surface) override { surface_ = surface; }
  // Its opening is bounded (the answers' wait), and sets raw mode: a stop must not end it at once.
  bool OpenMayHang() const override { return false; }

  // DisplayHost. Open throws FatalError("Illegal function call") when standard output is no
  // terminal or terminfo does not know it.
  void Open() override;
  void Close(bool clearConsole) override;  // never clears: see above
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
