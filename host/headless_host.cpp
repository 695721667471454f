// The host with no screen; see headless_host.h.
#include "host/headless_host.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace monitor {

HeadlessHost::HeadlessHost() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

HeadlessHost::~HeadlessHost() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Without its wake the loop could never sleep; made in the constructor, so that Wake works from
// the first moment, and checked here, where a failure can be reported.
void HeadlessHost::Open() {
  if (wakeFd_ < 0) {
    throw FatalError(message::kIllegalFunctionCall,
                     std::string("eventfd: ") + std::strerror(errno));
  }
}

void HeadlessHost::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

// A wake that came since the last sleep is kept by the eventfd, so none is lost between the pass
// that found nothing and this sleep.
// Bytes that come faster than once a slot are taken once a slot, as the hosts with a picture take
// them once a frame.
void HeadlessHost::Idle(LoopClock::time_point deadline) {
  if (wakeFd_ < 0) return;
  const LoopClock::time_point now = LoopClock::now();
  const bool hold = inputSlots_.HoldsUntilNextSlot(false, now);
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {}};
  const auto [ready, tookInput] = PollWithWatch(
      watch_, hold, fds, 2,
      PollTimeoutUntil(hold ? std::min(deadline, inputSlots_.NextSlot(now)) : deadline, now));
  if (tookInput) inputSlots_.NoteInput(LoopClock::now());
  if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(wakeFd_, &count, sizeof count);
  }
}

}  // namespace monitor
