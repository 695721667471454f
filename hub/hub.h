// The hub's loop: poll() over the clients' pseudo-terminals and sockets and the stop signals.
// Each chunk the receiver sends is handed over, routed and written out on the port's receiving
// thread as it is read, so that a chunk costs that thread's one wake and nothing more, as in any
// relay; one mutex keeps the two threads apart.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hub/endpoints.h"
#include "hub/exchange_router.h"
#include "hub/options.h"
#include "link/serial_link.h"

namespace monitor::hub {

class Hub {
 public:
  // Opens the port and every client end, then prints one line per end on standard output (the
  // sign, for scripts, that the hub serves). Throws FatalError.
  explicit Hub(const HubOptions& options);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Serves until SIGINT, SIGTERM or SIGHUP; returns the exit status.
  int Run();

 private:
  struct Client {
    int fd = -1;
    ExchangeRouter::ClientId id = 0;
    std::string name;
    std::optional<std::size_t> pty;  // index into ptys_, else a socket connection
  };

  // On the port's receiving thread: the port went away or came back; a chunk was read.
  void OnPortWake();
  void OnChunk(std::span<const std::uint8_t> chunk, bool lineError);
  void NotePortPresence(ExchangeRouter::Time now);
  // Writes what the clients can take and the notices; wakes the loop when a client must be
  // watched for room or the reply timeout comes sooner than the loop's wait allows for.
  void WriteOut();
  // False when the client is gone.
  bool ReadClient(Client& client, short events, ExchangeRouter::Time now);
  void WriteClient(Client& client);
  void DropClient(std::size_t index);
  void LookForPtyClients();
  void SendCommand();
  void WriteNotices();
  void Trace(const Client& client, std::string_view direction, std::string_view bytes) const;
  int PollTimeoutMs(ExchangeRouter::Time now) const;

  std::mutex mutex_;  // everything below, from both threads
  ExchangeRouter router_;
  int wakeFd_ = -1;  // the receiving thread tells the loop to look again
  int signalFd_ = -1;
  int traceFd_ = -1;
  bool portPresent_ = true;
  std::optional<ExchangeRouter::Time> loopDeadline_;  // the reply timeout the loop waits for
  std::vector<std::unique_ptr<PtyEndpoint>> ptys_;
  std::vector<bool> ptyServed_;
  std::vector<std::unique_ptr<SocketListener>> listeners_;
  std::vector<Client> clients_;
  // Last, so that it goes first: its thread ends before anything it uses.
  std::unique_ptr<SerialLink> link_;
};

}  // namespace monitor::hub
