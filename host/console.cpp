// The terminal the program was started from: whether it is there, writing to it, clearing it.
#include "host/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace monitor {

namespace {
constexpr std::string_view kClearAndHome = "\x1b[2J\x1b[H";

std::function<void()>& Reclaimer() {
  static std::function<void()> reclaim;
  return reclaim;
}

void ReclaimConsole() {
  std::function<void()> reclaim = std::move(Reclaimer());
  Reclaimer() = nullptr;
  if (reclaim) reclaim();
}
}  // namespace

void SetConsoleReclaimer(std::function<void()> reclaim) {
  Reclaimer() = std::move(reclaim);
}

bool StandardInputAndOutputAreTerminals() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

void WriteConsole(std::string_view text) {
  ReclaimConsole();
  // Anything left in stdio's buffer goes first, so the console shows text in the order written.
  std::fflush(stdout);
  while (!text.empty()) {
    ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // the console is gone; there is nowhere left to say so
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void ClearConsole() {
  ReclaimConsole();
  if (isatty(STDOUT_FILENO) == 1) WriteConsole(kClearAndHome);
}

}  // namespace monitor
