// The hub's routing of exchanges between its clients and the one receiver, with no I/O and no
// clock inside (the time is passed in), so that every rule can be driven step by step.
//
// The receiver answers one command line at a time, up to its prompt, and its replies carry no
// name. So a client's command line (its bytes up to and with CR) goes to the receiver only while
// the receiver is idle: its output ends with a prompt, or nothing has come for the reply timeout.
// Everything the receiver sends from then up to and including the next prompt goes to that client
// alone; bytes that come while no exchange is open go to every client. Clients with lines waiting
// take turns, one line each.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/prompt_watch.h"

namespace monitor {

struct RouterLimits {
  // Quiet time after which the receiver counts as idle, the exchange (if any) closed.
  std::chrono::milliseconds replyTimeout{2000};
  // Output held for a client that does not read; beyond it the held output is dropped.
  std::size_t heldBytes = 64 * 1024;
  // The receiver takes command lines of up to this many bytes; a longer one is cut (and ended).
  std::size_t lineBytes = 256;
  // Complete lines a client may have waiting; beyond it its oldest waiting line is dropped, so a
  // client that sends faster than a silent receiver frees the line never makes the hub hold more.
  std::size_t waitingLines = 16;
};

class ExchangeRouter {
 public:
  using Time = std::chrono::steady_clock::time_point;
  using ClientId = int;

  explicit ExchangeRouter(RouterLimits limits = {});

  // name appears in notices about the client.
  ClientId AddClient(std::string name);
  // The client is gone: its waiting lines go, and the rest of a reply it was owed is dropped.
  void RemoveClient(ClientId id);

  void FromClient(ClientId id, std::string_view bytes, Time now);
  void FromReceiver(std::string_view bytes, Time now);
  // Lets the reply timeout pass; call at NextDeadline() (calling more often is harmless).
  void Advance(Time now);
  // While the port is away every command line is dropped and no exchange is open; when it is back
  // the receiver counts as idle.
  void SetPortPresent(bool present, Time now);

  // The command line (ending with CR) to write to the receiver now, once.
  std::optional<std::string> TakeCommand();
  // When Advance must next be called, if a timeout is running that matters.
  std::optional<Time> NextDeadline() const;

  // Output waiting for a client; the shell writes what it can and says how much with Delivered.
  const std::string& PendingOutput(ClientId id) const;
  void Delivered(ClientId id, std::size_t count);
  // A client whose held output was dropped gets nothing until it reads again (Reading).
  bool Stalled(ClientId id) const;
  void Reading(ClientId id);

  // Lines for standard error, each without its line end.
  std::vector<std::string> TakeNotices();

  // For tests and the shell's bookkeeping.
  bool ExchangeOpen() const { return exchange_.has_value(); }
  std::optional<ClientId> ExchangeOwner() const;

 private:
  struct Client {
    std::string name;
    std::string partialLine;
    bool cutting = false;  // past the receiver's line length: dropping up to the CR
    std::deque<std::string> lines;
    std::string output;
    bool stalled = false;
  };
  // The exchange in progress; owner is empty when its client went away.
  struct Exchange {
    std::optional<ClientId> owner;
  };

  bool Idle(Time now) const;
  void Dispatch(Time now);
  void CloseExchange();
  void QueueLine(Client& client, std::string line);
  void Deliver(Client& client, std::string_view bytes);

  RouterLimits limits_;
  std::map<ClientId, Client> clients_;
  ClientId nextId_ = 1;
  ClientId nextTurn_ = 1;  // round-robin: the first id that may be served next

  bool portPresent_ = true;
  PromptWatch prompt_;
  bool endsWithPrompt_ = false;
  std::optional<Time> lastActivity_;  // last byte received or command sent; none: quiet
  std::optional<Exchange> exchange_;
  std::optional<std::string> command_;
  std::vector<std::string> notices_;
};

}  // namespace monitor
