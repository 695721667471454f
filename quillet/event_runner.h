// Runs the event program (--on-event PROGRAM) for each event, one child at a time and in order,
// from a thread of its own: the loop only hands events over and never waits for a child. No shell
// is involved: PROGRAM is run with no arguments and the event in its environment
// (QUILLET_EVENT, QUILLET_TIME, QUILLET_VALUE, QUILLET_DEVICE); its standard output and error go to
// Quillet's standard error, its standard input is /dev/null.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "link/notice_writer.h"
#include "quillet/events.h"

namespace monitor {

struct EventRunnerSetup {
  std::string program;  // a path, or a name looked for in PATH
  std::size_t queueLimit = 64;
  // How long the ending waits for the events still queued to be run.
  std::chrono::milliseconds drainLimit{5000};
  // Where lines about the program go (never waited for: a line standard error cannot take at once
  // is counted and the count said with the next one); the program's output goes to fd 2.
  int noticeFd = STDERR_FILENO;
};

class EventRunner {
 public:
  explicit EventRunner(EventRunnerSetup setup);
  // Runs what is queued for up to drainLimit; a child still running then is left to finish alone.
  ~EventRunner();
  EventRunner(const EventRunner&) = delete;
  EventRunner& operator=(const EventRunner&) = delete;

  // Loop thread; never waits for a child. A full queue drops the event and says so on noticeFd.
  // device: QUILLET_DEVICE ("COM1").
  void Fire(const QuilletEvent& event, std::chrono::system_clock::time_point at,
            std::string device);

 private:
  struct Queued {
    QuilletEvent event;
    std::string timeText;
    std::string device;
  };
  void Run();
  // Spawns the program for one event and waits for it (or for the drain's end); says on noticeFd
  // when it could not be run or failed.
  void RunOne(const Queued& queued);
  bool WaitForChild(pid_t pid, int& status);
  void Notice(const std::string& line) const;

  EventRunnerSetup setup_;
  mutable NoticeWriter notices_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  std::deque<Queued> dropped_;  // told on noticeFd by the runner thread, not the loop
  bool ending_ = false;
  std::chrono::steady_clock::time_point drainDeadline_{};
  std::thread thread_;
};

}  // namespace monitor
