// The SDL window that shows a DisplaySurface: only what changed since the last frame is drawn into
// the window's surface and sent to it, at most about 60 frames a second; keys typed into the
// window; the bell; and the wake that lets other threads rouse the sleeping main loop.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "display/display_surface.h"
#include "host/monitor_host.h"

namespace monitor {

class SdlHost : public MonitorHost {
 public:
  explicit SdlHost(std::string windowTitle);
  ~SdlHost() override;
  SdlHost(const SdlHost&) = delete;
  SdlHost& operator=(const SdlHost&) = delete;

  void AttachSurface(const DisplaySurface* surface) override { surface_ = surface; }

  // DisplayHost. Open throws NoGraphicalDisplay when no display is named in the environment (and
  // no SDL_VIDEODRIVER chosen) or the one named cannot be reached.
  void Open() override;
  void Close(bool clearConsole) override;
  void ClearConsole() override;
  std::string ReadKey() override;
  void Bell() override;

  // Presents what changed since the last frame at once, whatever the frame pacing: for tests and
  // benchmarks that need a frame at a given moment.
  void PresentNow();
  // Whether the last frame moved scrolled rows instead of drawing them, and how many text rows
  // it drew: for tests and benchmarks.
  bool LastFrameMovedRows() const;
  int LastFrameRowsDrawn() const;

  // LoopHost
  void Wake() override;
  using LoopHost::Idle;
  void Idle(LoopClock::time_point deadline) override;
  void AfterBusyPass() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  const DisplaySurface* surface_ = nullptr;
  std::string title_;
};

}  // namespace monitor
