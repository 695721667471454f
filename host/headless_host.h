// The host with no screen: the surface is kept in memory and never shown, no key is ever typed,
// and the main loop sleeps on an eventfd until a wake (a byte, a signal) or its deadline (the
// tick). What a service runs; it needs no display, no terminal and no SDL video driver.
#pragma once

#include "host/frame_slots.h"
#include "host/monitor_host.h"

namespace monitor {

class HeadlessHost final : public MonitorHost {
 public:
  HeadlessHost();
  ~HeadlessHost() override;
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  void AttachSurface(const DisplaySurface*) override {}
  // Nobody sits in front of it: a failure report ends the program at once.
  bool MayWaitForKey() const override { return false; }

  // DisplayHost: nothing to open, take down or clear; standard output stays the report's.
  void Open() override;
  void Close(bool) override {}
  void ClearConsole() override {}
  std::string ReadKey() override { return {}; }
  void Bell() override {}

  // LoopHost
  void Wake() override;
  using LoopHost::Idle;
  void Idle(LoopClock::time_point deadline) override;
  void AfterBusyPass() override {}

 private:
  int wakeFd_;
  // As often as a window takes a stream's bytes: about 60 times a second.
  FrameSlots inputSlots_{std::chrono::milliseconds(16)};
};

}  // namespace monitor
