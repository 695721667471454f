// Fakes of the programs' devices, so tests feed bytes, keys and ticks deterministically and look at
// every command and log byte that comes out.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "host/monitor_host.h"
#include "link/link.h"
#include "link/settings.h"
#include "runtime/ticker.h"

namespace monitor::testing {

// Stands in for the display, link, ticker and settings: calls from the code under test turn into
// flags, counters and recorded strings, and the answers come from queues and fields that the test
// fills beforehand. FakeMonitorHost forwards its display calls to the FakeDisplayHost it holds, so
// opens, keys and bells are looked up there. Opening the display and reading the settings can be
// told to throw FatalError, which lets a test drive the startup error paths.
class FakeDisplayHost : public DisplayHost {
 public:
  void Open() override {
    // Throws before any field changes, so a refused open leaves open as it was and is not counted
    // in openCount.
    if (failOpen) throw FatalError(message::kIllegalFunctionCall);
    open = true;
    ++openCount;
  }
  void Close(bool clearConsole) override {
    open = false;
    closedWithConsoleClear = clearConsole;
    ++closeCount;
  }
  void ClearConsole() override { ++consoleClears; }
  std::string ReadKey() override {
    // An empty string means that no key is waiting; the call never blocks for one.
    if (keys.empty()) return "";
    std::string key = keys.front();
    keys.pop_front();
    return key;
  }
  void Bell() override { ++bells; }

  bool failOpen = false;
  bool open = false;
  int openCount = 0;
  int closeCount = 0;
  bool closedWithConsoleClear = false;
  int consoleClears = 0;
  int bells = 0;
  std::deque<std::string> keys;
};

// A whole host for a program's run: the display host above and a loop that never sleeps.
class FakeMonitorHost : public MonitorHost {
 public:
  void AttachSurface(const DisplaySurface* surface) override { attached = surface; }
  bool OpenMayHang() const override { return openMayHang; }
  void Open() override {
    // An empty std::function would throw when called, hence the test. The hook has run even when
    // display.Open() then throws.
    if (onOpen) onOpen();
    display.Open();
  }
  void Close(bool clearConsole) override { display.Close(clearConsole); }
  void ClearConsole() override { display.ClearConsole(); }
  std::string ReadKey() override { return display.ReadKey(); }
  void Bell() override { display.Bell(); }
  void Wake() override { ++wakes; }
  void Idle(LoopClock::time_point) override { ++idles; }
  void AfterBusyPass() override {}

  FakeDisplayHost display;
  std::function<void()> onOpen;  // runs before the display opens
  bool openMayHang = true;       // false: a host like the terminal, whose opening is bounded
  const DisplaySurface* attached = nullptr;
  // Atomic so that a test may call Wake() from a second thread; idles is a plain int and must stay
  // on one thread.
  std::atomic<int> wakes{0};
  int idles = 0;
};

// Everything the program sends, and a receive queue the test fills.
class FakeLink : public Link {
 public:
  void OpenLink(std::string_view comPort, std::string_view baudRate) override {
    openedWith = {std::string(comPort), std::string(baudRate)};
    open = true;
    events.push_back("open");
  }
  void SendCommand(std::string_view command) override {
    sent.emplace_back(command);
    // events keeps opens, sends and closes in one sequence, an order that sent and closeCount
    // cannot show.
    events.push_back("send " + std::string(command));
  }
  int BytesWaiting() override { return static_cast<int>(incoming.size()); }
  std::uint8_t ReadByte() override {
    // The queue must not be empty, as front() is undefined then: check BytesWaiting() first.
    std::uint8_t byte = incoming.front();
    incoming.pop_front();
    return byte;
  }
  void CloseLink() override {
    open = false;
    ++closeCount;
    events.push_back("close");
  }
  bool PortPresent() override { return present; }

  void Receive(std::string_view bytes) {
    for (char c : bytes)
      incoming.push_back(static_cast<std::uint8_t>(c));
  }

  bool open = false;
  bool present = true;  // false: the port has gone away
  int closeCount = 0;
  std::pair<std::string, std::string> openedWith;
  std::vector<std::string> sent;
  std::vector<std::string> events;
  std::deque<std::uint8_t> incoming;
};

class FakeTicker : public Ticker {
 public:
  void Start(int intervalSeconds) override {
    startedWith = intervalSeconds;
    ++startCount;
  }
  bool TakePending() override {
    // Reading clears the flag, so setting pending twice before a take still yields a single true.
    bool was = pending;
    pending = false;
    return was;
  }

  bool pending = false;
  int startedWith = 0;
  int startCount = 0;
};

class FakeSettings : public SettingsSource {
 public:
  explicit FakeSettings(Settings s = {"1", "9600", 10.0f, "0"}) : settings(std::move(s)) {}
  Settings ReadSettings(int itemCount) override {
    readWithCount = itemCount;
    // The count is already recorded, so a test can check it even when the read fails; a null
    // failWith means success.
    if (failWith) throw FatalError(failWith, failDetail);
    Settings result = settings;
    // Only the returned copy loses the flag; a later read with another count still gets it.
    if (itemCount == 3) result.diagnosticFlag.clear();
    return result;
  }

  Settings settings;
  int readWithCount = 0;
  const char* failWith = nullptr;
  std::string failDetail;
};

}  // namespace monitor::testing
