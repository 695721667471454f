// The event program's runner; see event_runner.h.
#include "quillet/event_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/descriptor.h"
#include "common/utc_text.h"

// Fire puts events on a queue, and one worker thread, started by the constructor, takes them off
// in Run and passes each to RunOne, which builds the environment, spawns the program and waits in
// WaitForChild. mutex_ guards both queues, the ending flag and the drain deadline; Run releases it
// around spawning and waiting, so Fire is not held up by a running child. The destructor sets the
// deadline and the flag, wakes the thread and joins it, so the members outlive their last use
// there.
extern char** environ;

namespace monitor {
namespace {

constexpr std::string_view kVariablePrefix = "QUILLET_";
// What systemd tells Quillet alone: a child that found them would speak for the service.
constexpr std::string_view kServiceVariables[] = {
    "NOTIFY_SOCKET=", "WATCHDOG_PID=", "WATCHDOG_USEC=", "LISTEN_FDS=", "LISTEN_PID="};

// substr stops at the end of a short entry, which then compares unequal. The service names include
// "=", so "LISTEN_FDS=3" is removed but "LISTEN_FDS_X=3" would be kept.
bool KeptForChild(std::string_view entry) {
  if (entry.substr(0, kVariablePrefix.size()) == kVariablePrefix) return false;
  for (std::string_view name : kServiceVariables)
    if (entry.substr(0, name.size()) == name) return false;
  return true;
}
// While a child runs, the runner looks this often whether the ending's wait is over.
constexpr int kEndCheckMs = 100;

// Quillet's own environment without any QUILLET_ variable of its own or systemd's notify and
// watchdog variables, then the event's.
std::vector<std::string> ChildEnvironment(const std::string& event, const std::string& time,
                                          const std::string& value, const std::string& device) {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (KeptForChild(*entry)) variables.emplace_back(*entry);
  }
  variables.push_back("QUILLET_EVENT=" + event);
  variables.push_back("QUILLET_TIME=" + time);
  variables.push_back("QUILLET_VALUE=" + value);
  variables.push_back("QUILLET_DEVICE=" + device);
  return variables;
}

// The pointers refer into texts, which must stay alive and unchanged until the spawn call returns.
// The closing null marks the end of the list, as exec requires for both argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Expects the status of a child that has ended. sigabbrev_np gives "KILL" for SIGKILL, hence the
// added "SIG"; it gives null for a signal without a name, which is then shown by number.
std::string ExitText(int status) {
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return name != nullptr ? std::string("killed by SIG") + name
                           : "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

EventRunner::EventRunner(EventRunnerSetup setup)
    : setup_(std::move(setup)), notices_(setup_.noticeFd, "quillet") {
  thread_ = std::thread([this] { Run(); });
}

EventRunner::~EventRunner() {
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the flag, so a runner that sees ending_ also sees the deadline.
    drainDeadline_ = std::chrono::steady_clock::now() + setup_.drainLimit;
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void EventRunner::Fire(const QuilletEvent& event, std::chrono::system_clock::time_point at,
                       std::string device) {
  Queued queued{event, UtcMillisecondsText(at), std::move(device)};
  {
    std::lock_guard lock(mutex_);
    // The event being run has already left the queue, so a limit of 64 allows one running and 64
    // waiting; the next goes to dropped_.
    if (queue_.size() < setup_.queueLimit) {
      queue_.push_back(std::move(queued));
    } else {
      dropped_.push_back(std::move(queued));
    }
  }
  wake_.notify_all();
}

void EventRunner::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The condition is tested before sleeping, so an event or ending signalled while the lock was
    // released is not missed.
    wake_.wait(lock, [this] { return ending_ || !queue_.empty() || !dropped_.empty(); });
    while (!dropped_.empty()) {
      const Queued dropped = std::move(dropped_.front());
      dropped_.pop_front();
      lock.unlock();
      Notice(std::string(EventName(dropped.event.kind)) + " at " + dropped.timeText +
             " not run: " + std::to_string(setup_.queueLimit) + " events already waiting");
      lock.lock();
    }
    if (queue_.empty()) {
      // Both queues are empty here and the lock has been held since they were tested, so nothing
      // queued is lost.
      if (ending_) return;
      continue;
    }
    if (ending_ && std::chrono::steady_clock::now() >= drainDeadline_) {
      for (const Queued& left : queue_)
        Notice(std::string(EventName(left.event.kind)) + " at " + left.timeText +
               " not run: Quillet is ending");
      queue_.clear();
      return;
    }
    const Queued next = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    RunOne(next);
    lock.lock();
  }
}

void EventRunner::RunOne(const Queued& queued) {
  const std::string name(EventName(queued.event.kind));
  std::vector<std::string> environment =
      ChildEnvironment(name, queued.timeText, queued.event.value, queued.device);
  std::vector<char*> envp = Pointers(environment);
  std::vector<std::string> arguments{setup_.program};
  std::vector<char*> argv = Pointers(arguments);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these out in order: standard output becomes a copy of standard error, then
  // everything from descriptor 3 up is closed so that the program inherits none of it.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The child starts with no signal blocked and the default action for those Quillet ignores or
  // catches (an ignored SIGPIPE would otherwise be passed on through exec).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD})
    sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags the mask and default set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // The error number is the return value; errno is not used.
  const int error =
      ::posix_spawnp(&pid, setup_.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    Notice(name + " not run: " + setup_.program + ": " + std::strerror(error));
    return;
  }
  int status = 0;
  if (!WaitForChild(pid, status)) {
    Notice(name + ": " + setup_.program + " still running as Quillet ends; left to finish");
    return;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Notice(name + ": " + setup_.program + " failed (" + ExitText(status) + ")");
  }
}

// Waits on a pidfd where the kernel has them (or by looking every few milliseconds), so that the
// ending's deadline is kept even when the child hangs. Only this child is reaped.
bool EventRunner::WaitForChild(pid_t pid, int& status) {
  const Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    // WNOHANG returns 0 while the child runs, which leads on to the deadline check. Reaping comes
    // first, so a child that has just ended is reported even when the deadline has passed.
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return true;
    if (reaped < 0 && errno != EINTR) {
      status = 0;  // reaped elsewhere; nothing to say about it
      return true;
    }
    {
      std::lock_guard lock(mutex_);
      if (ending_ && std::chrono::steady_clock::now() >= drainDeadline_) return false;
    }
    if (pidfd.get() >= 0) {
      // The pidfd becomes readable when the child exits. wake_ cannot interrupt poll, so the
      // timeout bounds how late the deadline is noticed.
      pollfd watched{pidfd.get(), POLLIN, 0};
      ::poll(&watched, 1, kEndCheckMs);
    } else {
      ::usleep(10'000);
    }
  }
}

void EventRunner::Notice(const std::string& line) const {
  notices_.Write("quillet: event " + line + "\n");
}

}  // namespace monitor
