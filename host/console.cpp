// The terminal the program was started from: whether it is there, writing to it, clearing it.
#include "host/console.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace monitor {

namespace {
constexpr std::string_view kClearAndHome = "\x1b[2J\x1b[H";
// A console that takes nothing for this long is given up (nobody reads it).
constexpr int kStalledConsoleMilliseconds = 2000;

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

bool WriteUnlessStalled(int fd, std::string_view text) {
  // A blocking write to a terminal waits until all of it has gone, however little room there
  // is: a terminal gets one byte per write once poll says it has room; a pipe or file takes
  // PIPE_BUF at once.
  const std::size_t chunk = isatty(fd) == 1 ? 1 : PIPE_BUF;
  while (!text.empty()) {
    pollfd out{fd, POLLOUT, 0};
    const int ready = poll(&out, 1, kStalledConsoleMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;  // nothing taken for that long
    const ssize_t written = write(fd, text.data(), std::min(text.size(), chunk));
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;  // gone; there is nowhere left to say so
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void WriteConsole(std::string_view text) {
  ReclaimConsole();
  // Anything left in stdio's buffer goes first, so the console shows text in the order written.
  std::fflush(stdout);
  WriteUnlessStalled(STDOUT_FILENO, text);
}

void ClearConsole() {
  ReclaimConsole();
  if (isatty(STDOUT_FILENO) == 1) WriteConsole(kClearAndHome);
}

}  // namespace monitor
