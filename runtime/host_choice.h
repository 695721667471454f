// The host a program shows itself on, chosen when the display opens: the first host (the window)
// unless it finds no graphical display, in which case the fallback, when there is one, takes over
// from then on. Without a fallback that failure ends the program as any other.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "host/monitor_host.h"

namespace monitor {

class HostChoice final : public MonitorHost {
 public:
  // Makes the host that takes over; it is asked for only after first.Open() threw
  // NoGraphicalDisplay, and may itself throw.
  using Fallback = std::function<std::unique_ptr<MonitorHost>()>;

  HostChoice(std::unique_ptr<MonitorHost> first, Fallback fallback);

  void AttachSurface(const DisplaySurface* surface) override;
  bool OpenMayHang() const override { return Active().OpenMayHang(); }
  bool MayWaitForKey() const override { return Active().MayWaitForKey(); }

  // DisplayHost
  void Open() override;
  void Close(bool clearConsole) override { Active().Close(clearConsole); }
  // Before the first opening it is not known yet whether the console will be the picture (the
  // terminal, whose own screen is never cleared): the clear waits, and goes to the first host once
  // it has opened or failed for good; it is dropped when the fallback takes over.
  void ClearConsole() override;
  std::string ReadKey() override { return Active().ReadKey(); }
  void Bell() override { Active().Bell(); }

  // LoopHost; Wake may come from any thread, also while Open switches hosts.
  void Wake() override { Active().Wake(); }
  void Idle(LoopClock::time_point deadline) override { Active().Idle(deadline); }
  void AfterBusyPass() override { Active().AfterBusyPass(); }
  void SetWatch(LoopWatch* watch) override;

 private:
  MonitorHost& Active() const { return *active_.load(std::memory_order_acquire); }

  // Both live as long as the choice, so a wake that saw the first host just before the switch
  // still reaches a living object.
  std::unique_ptr<MonitorHost> first_;
  std::unique_ptr<MonitorHost> takenOver_;
  Fallback fallback_;
  const DisplaySurface* surface_ = nullptr;
  std::atomic<MonitorHost*> active_;
  bool opened_ = false;
  bool clearPending_ = false;
};

}  // namespace monitor
