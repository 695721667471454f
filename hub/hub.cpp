#include "hub/hub.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/fatal_error.h"

namespace monitor::hub {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kProgram = "z3815a-hub";
// Bytes taken from a client per read.
constexpr std::size_t kClientReadBytes = 4096;
// Reads from one client per pass, so that one that floods the hub cannot hold up the others.
constexpr int kClientReadsPerPass = 4;
// How often a pseudo-terminal nobody holds is looked at for a client that opened it: the master
// reports a hang-up for as long as nobody does, so it cannot wait in poll() meanwhile. A client's
// first bytes wait in the terminal until then.
constexpr int kPtyLookMs = 100;

void WriteLine(int fd, const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  std::array<char, 32> stamp{};
  const std::size_t stampLength = std::strftime(stamp.data(), stamp.size(), "%F %T UTC", &utc);
  const std::string line =
      std::string(kProgram) + ": " + std::string(stamp.data(), stampLength) + ": " + text + "\n";
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;  // nothing more can be done about a standard error that is gone
}

}  // namespace

Hub::Hub(const HubOptions& options)
    : router_(RouterLimits{.replyTimeout = options.replyTimeout, .heldBytes = options.holdBytes}) {
  // The stop signals arrive through a descriptor (blocked before the link's thread starts, which
  // inherits the mask); a client that goes away must not end the hub with SIGPIPE.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  signalFd_ = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (signalFd_ < 0 || wakeFd_ < 0) {
    throw FatalError(message::kDeviceUnavailable,
                     "signalfd/eventfd: " + std::string(std::strerror(errno)));
  }

  if (!options.tracePath.empty()) {
    traceFd_ = ::open(options.tracePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (traceFd_ < 0) {
      throw FatalError(message::kPathFileAccessError,
                       options.tracePath + ": " + std::strerror(errno));
    }
  }

  // Held until everything is set up: the receiving thread may wake the hub at once.
  std::lock_guard lock(mutex_);
  SerialLinkEnvironment environment;
  environment.gatherAtLinePace = false;  // each byte is passed on at once
  environment.takeChunk = [this](std::span<const std::uint8_t> chunk, bool lineError) {
    OnChunk(chunk, lineError);
  };
  link_ = std::make_unique<SerialLink>([this] { OnPortWake(); }, kProgram, environment);
  if (options.portPath.empty()) {
    link_->OpenLink(std::to_string(options.comNumber), options.speed);
  } else {
    link_->OpenDevice(options.portPath, options.speed);
  }

  for (const std::string& path : options.ptyLinks) {
    ptys_.push_back(std::make_unique<PtyEndpoint>(path));
    ptyServed_.push_back(false);
    std::printf("%s: %s -> %s\n", kProgram.data(), path.c_str(),
                ptys_.back()->TerminalPath().c_str());
  }
  for (const ListenAddress& address : options.listens) {
    listeners_.push_back(std::make_unique<SocketListener>(address));
    std::printf("%s: listening on %s\n", kProgram.data(), listeners_.back()->BoundName().c_str());
  }
  std::fflush(stdout);
}

Hub::~Hub() {
  if (link_) link_->CloseLink();  // its thread ends here, before anything else goes
  // A pseudo-terminal's descriptor belongs to its endpoint; a connection's to the hub.
  for (Client& client : clients_) {
    if (!client.pty) ::close(client.fd);
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (signalFd_ >= 0) ::close(signalFd_);
  if (traceFd_ >= 0) ::close(traceFd_);
}

int Hub::Run() {
  std::vector<pollfd> watched;
  for (;;) {
    // Only this thread adds or drops clients, so the set stays valid while it waits unlocked.
    watched.clear();
    std::size_t firstClient = 0;
    int timeoutMs = -1;
    {
      std::lock_guard lock(mutex_);
      LookForPtyClients();
      watched.push_back({signalFd_, POLLIN, 0});
      watched.push_back({wakeFd_, POLLIN, 0});
      for (const auto& listener : listeners_)
        watched.push_back({listener->Fd(), POLLIN, 0});
      firstClient = watched.size();
      for (const Client& client : clients_) {
        const bool writing =
            !router_.PendingOutput(client.id).empty() || router_.Stalled(client.id);
        watched.push_back({client.fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0});
      }
      timeoutMs = PollTimeoutMs(Clock::now());
      loopDeadline_ = router_.NextDeadline();
    }
    const int ready = ::poll(watched.data(), watched.size(), timeoutMs);
    if (ready < 0 && errno != EINTR) {
      throw FatalError(message::kDeviceIoError, "poll: " + std::string(std::strerror(errno)));
    }
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (watched[0].revents != 0) return 0;
    if (watched[1].revents != 0) {
      std::uint64_t count = 0;
      const ssize_t n = ::read(wakeFd_, &count, sizeof count);
      (void)n;
    }
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (watched[2 + i].revents == 0) continue;
      std::string name;
      for (int fd; (fd = listeners_[i]->Accept(name)) >= 0;) {
        clients_.push_back({fd, router_.AddClient(name), name, std::nullopt});
        WriteLine(STDERR_FILENO, name + " connected");
      }
    }
    // From the back, so that dropping one leaves the indices of those before it.
    const std::size_t polled = watched.size() - firstClient;
    for (std::size_t i = polled; i-- > 0;) {
      Client& client = clients_[i];
      const short events = watched[firstClient + i].revents;
      if ((events & POLLOUT) && router_.Stalled(client.id)) router_.Reading(client.id);
      if (!ReadClient(client, events, now)) DropClient(i);
    }
    router_.Advance(now);
    SendCommand();
    for (Client& client : clients_)
      WriteClient(client);
    WriteNotices();
  }
}

void Hub::OnPortWake() {
  std::lock_guard lock(mutex_);
  NotePortPresence(Clock::now());
  WriteOut();
}

void Hub::OnChunk(std::span<const std::uint8_t> chunk, bool lineError) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  NotePortPresence(now);
  // A monitor ends on this; the hub says so and goes on, so that no client loses the receiver
  // for it. What was lost shows as a broken reply, and the reply timeout frees the line.
  if (lineError) WriteLine(STDERR_FILENO, "line error on the port (framing, overrun or break)");
  router_.FromReceiver(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()),
                       now);
  SendCommand();
  WriteOut();
}

void Hub::NotePortPresence(ExchangeRouter::Time now) {
  const bool present = link_->PortPresent();
  if (present == portPresent_) return;
  portPresent_ = present;
  router_.SetPortPresent(present, now);
  SendCommand();
}

void Hub::WriteOut() {
  bool loopMustLook = false;
  for (Client& client : clients_) {
    WriteClient(client);
    // A client that could not take it all, or was found not reading, waits for POLLOUT there.
    loopMustLook =
        loopMustLook || !router_.PendingOutput(client.id).empty() || router_.Stalled(client.id);
  }
  WriteNotices();
  const std::optional<ExchangeRouter::Time> deadline = router_.NextDeadline();
  loopMustLook = loopMustLook || (deadline && (!loopDeadline_ || *deadline < *loopDeadline_));
  if (loopMustLook) {
    const std::uint64_t one = 1;
    const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;  // a full counter wakes the loop as well
  }
}

bool Hub::ReadClient(Client& client, short events, ExchangeRouter::Time now) {
  if ((events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return true;
  if (events & POLLNVAL) return false;
  std::array<char, kClientReadBytes> buffer{};
  for (int reads = 0; reads < kClientReadsPerPass; ++reads) {
    const ssize_t n = ::read(client.fd, buffer.data(), buffer.size());
    if (n > 0) {
      Trace(client, "rx", std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      router_.FromClient(client.id, std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                         now);
      SendCommand();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return (events & (POLLHUP | POLLERR)) == 0;
    return false;  // end of file, or EIO: a pseudo-terminal's client closed it
  }
  return true;  // more waiting: the next pass takes it, after the others had their turn
}

void Hub::WriteClient(Client& client) {
  const std::string& pending = router_.PendingOutput(client.id);
  if (pending.empty()) return;
  const ssize_t n = ::write(client.fd, pending.data(), pending.size());
  if (n <= 0) return;
  Trace(client, "tx", std::string_view(pending).substr(0, static_cast<std::size_t>(n)));
  router_.Delivered(client.id, static_cast<std::size_t>(n));
  // Otherwise full (or going away, which the next read shows): it waits for POLLOUT.
}

void Hub::DropClient(std::size_t index) {
  Client client = clients_[index];
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
  router_.RemoveClient(client.id);
  WriteLine(STDERR_FILENO, client.name + " gone");
  if (client.pty) {
    ptyServed_[*client.pty] = false;
    try {
      ptys_[*client.pty]->Renew();
    } catch (const FatalError& e) {
      // The old terminal stays linked; the next client still finds it.
      WriteLine(STDERR_FILENO, e.Detail());
    }
  } else {
    ::close(client.fd);
  }
}

void Hub::LookForPtyClients() {
  for (std::size_t i = 0; i < ptys_.size(); ++i) {
    if (ptyServed_[i] || !ptys_[i]->ClientPresent()) continue;
    ptyServed_[i] = true;
    const std::string& name = ptys_[i]->LinkPath();
    clients_.push_back({ptys_[i]->Fd(), router_.AddClient(name), name, i});
    WriteLine(STDERR_FILENO, name + " opened");
  }
}

void Hub::SendCommand() {
  if (const std::optional<std::string> line = router_.TakeCommand()) {
    // The router's line ends with its CR, which SendCommand adds.
    link_->SendCommand(std::string_view(*line).substr(0, line->size() - 1));
  }
}

void Hub::WriteNotices() {
  for (const std::string& notice : router_.TakeNotices())
    WriteLine(STDERR_FILENO, notice);
}

// {"t": Unix seconds, "client": name, "dir": "rx" (from the client) or "tx", "hex": bytes}
void Hub::Trace(const Client& client, std::string_view direction, std::string_view bytes) const {
  if (traceFd_ < 0) return;
  const double t =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::array<char, 32> stamp{};
  std::snprintf(stamp.data(), stamp.size(), "%.6f", t);
  std::string line = std::string("{\"t\": ") + stamp.data() + ", \"client\": \"";
  for (const char c : client.name) {
    if (c == '"' || c == '\\') line.push_back('\\');
    if (static_cast<unsigned char>(c) >= 0x20) line.push_back(c);
  }
  line += "\", \"dir\": \"" + std::string(direction) + "\", \"hex\": \"";
  constexpr char kHex[] = "0123456789abcdef";
  for (const char c : bytes) {
    line.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    line.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
  }
  line += "\"}\n";
  const ssize_t written = ::write(traceFd_, line.data(), line.size());
  (void)written;  // a trace is a help, never a reason to stop
}

int Hub::PollTimeoutMs(ExchangeRouter::Time now) const {
  int timeout = -1;
  if (std::find(ptyServed_.begin(), ptyServed_.end(), false) != ptyServed_.end()) {
    timeout = kPtyLookMs;
  }
  if (const auto deadline = router_.NextDeadline()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    const int ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    timeout = timeout < 0 ? ms : std::min(timeout, ms);
  }
  return timeout;
}

}  // namespace monitor::hub
