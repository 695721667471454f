/*
 * Turns bytes from many clients into single command lines for one receiver and sorts the
 * receiver's bytes back into per-client output buffers. Client input is cut into queued lines, and
 * Dispatch moves one into command_ and opens an exchange, which a prompt, the reply timeout or a
 * port change closes. Callers must collect the results themselves: TakeCommand after feeding
 * input, PendingOutput followed by Delivered after writing, and Advance at NextDeadline.
 */
#include "hub/exchange_router.h"

#include <utility>

namespace monitor {

ExchangeRouter::ExchangeRouter(RouterLimits limits) : limits_(limits) {}

ExchangeRouter::ClientId ExchangeRouter::AddClient(std::string name) {
  const ClientId id = nextId_++;
  clients_[id].name = std::move(name);
  return id;
}

void ExchangeRouter::RemoveClient(ClientId id) {
  // The exchange stays open without an owner, so the rest of the reply is discarded; closing it
  // here would send that rest to every client.
  if (exchange_ && exchange_->owner == id) exchange_->owner.reset();
  clients_.erase(id);
}

void ExchangeRouter::FromClient(ClientId id, std::string_view bytes, Time now) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  Client& client = found->second;
  for (const char byte : bytes) {
    if (client.cutting) {
      // The receiver drops the rest of a line it has cut; so do we, up to the line's CR.
      if (byte == '\r') client.cutting = false;
      continue;
    }
    client.partialLine.push_back(byte);
    if (byte == '\r') {
      QueueLine(client, std::exchange(client.partialLine, {}));
    } else if (client.partialLine.size() >= limits_.lineBytes) {
      // With a limit of 4, "abcdef" and CR queue "abcd" plus CR; "ef" and the CR are then dropped.
      client.partialLine.push_back('\r');
      QueueLine(client, std::exchange(client.partialLine, {}));
      client.cutting = true;
    }
  }
  Dispatch(now);
}

void ExchangeRouter::QueueLine(Client& client, std::string line) {
  if (!portPresent_) return;  // what a monitor on a vanished port sends is lost as well
  if (client.lines.size() >= limits_.waitingLines) client.lines.pop_front();
  client.lines.push_back(std::move(line));
}

void ExchangeRouter::FromReceiver(std::string_view bytes, Time now) {
  // An empty call must not count as activity, or it would push back the reply timeout.
  if (bytes.empty()) return;
  lastActivity_ = now;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    endsWithPrompt_ = prompt_.Feed(bytes[i]);
    if (!endsWithPrompt_ || !exchange_) continue;
    // The prompt is the last byte of the exchange; what follows is nobody's reply.
    if (exchange_->owner) {
      // If the prompt completes at index 6 of a 10-byte chunk, the owner gets bytes 0 to 6 and the
      // last 3 go to all clients.
      Deliver(clients_.at(*exchange_->owner), bytes.substr(start, i + 1 - start));
    }
    start = i + 1;
    CloseExchange();
  }
  const std::string_view rest = bytes.substr(start);
  if (!rest.empty()) {
    if (exchange_) {
      if (exchange_->owner) Deliver(clients_.at(*exchange_->owner), rest);
    } else {
      for (auto& [id, client] : clients_)
        Deliver(client, rest);
    }
  }
  Dispatch(now);
}

void ExchangeRouter::Advance(Time now) {
  // Measured from the last byte, not from the command, so a long reply that keeps flowing is not
  // cut off.
  if (exchange_ && lastActivity_ && now - *lastActivity_ >= limits_.replyTimeout) {
    CloseExchange();
  }
  Dispatch(now);
}

void ExchangeRouter::SetPortPresent(bool present, Time now) {
  if (present == portPresent_) return;
  portPresent_ = present;
  CloseExchange();
  command_.reset();
  endsWithPrompt_ = false;
  lastActivity_.reset();
  prompt_.AtLineStart();
  if (!present) {
    for (auto& [id, client] : clients_)
      client.lines.clear();
  }
  Dispatch(now);
}

bool ExchangeRouter::Idle(Time now) const {
  if (exchange_ || !portPresent_) return false;
  return endsWithPrompt_ || !lastActivity_ || now - *lastActivity_ >= limits_.replyTimeout;
}

void ExchangeRouter::Dispatch(Time now) {
  if (!Idle(now)) return;
  // Ids only grow, so a removed client is skipped: with ids 1, 2 and 4 and nextTurn_ 3, the search
  // runs 4, 1, 2.
  auto turn = clients_.lower_bound(nextTurn_);
  for (std::size_t looked = 0; looked < clients_.size(); ++looked, ++turn) {
    if (turn == clients_.end()) turn = clients_.begin();
    Client& client = turn->second;
    if (client.lines.empty()) continue;
    command_ = std::move(client.lines.front());
    client.lines.pop_front();
    exchange_ = Exchange{turn->first};
    nextTurn_ = turn->first + 1;
    lastActivity_ = now;
    // NextDeadline gives none while this is set, so a leftover true would leave a silent
    // receiver's exchange without a timeout.
    endsWithPrompt_ = false;
    prompt_.AtLineStart();
    return;
  }
}

void ExchangeRouter::CloseExchange() {
  exchange_.reset();
}

std::optional<std::string> ExchangeRouter::TakeCommand() {
  // Moving out alone would leave the optional engaged, and the same command would be taken twice.
  return std::exchange(command_, std::nullopt);
}

std::optional<ExchangeRouter::Time> ExchangeRouter::NextDeadline() const {
  if (!lastActivity_ || endsWithPrompt_ || !portPresent_) return std::nullopt;
  bool linesWaiting = false;
  for (const auto& [id, client] : clients_)
    linesWaiting = linesWaiting || !client.lines.empty();
  // Without an exchange the timeout still matters to waiting lines, which need the quiet period to
  // pass.
  if (!exchange_ && !linesWaiting) return std::nullopt;
  return *lastActivity_ + limits_.replyTimeout;
}

void ExchangeRouter::Deliver(Client& client, std::string_view bytes) {
  if (client.stalled) return;
  // Exactly heldBytes still fits. At 65536, 65000 held plus 600 new drops all 65600, and later
  // bytes vanish without another notice until Reading.
  if (client.output.size() + bytes.size() > limits_.heldBytes) {
    notices_.push_back(client.name + ": not reading; " +
                       std::to_string(client.output.size() + bytes.size()) +
                       " bytes held for it dropped");
    client.output.clear();
    client.output.shrink_to_fit();
    client.stalled = true;
    return;
  }
  client.output.append(bytes);
}

const std::string& ExchangeRouter::PendingOutput(ClientId id) const {
  // Static, so that the reference returned for an unknown id outlives the call.
  static const std::string kNothing;
  const auto found = clients_.find(id);
  return found == clients_.end() ? kNothing : found->second.output;
}

void ExchangeRouter::Delivered(ClientId id, std::size_t count) {
  const auto found = clients_.find(id);
  if (found != clients_.end()) found->second.output.erase(0, count);
}

bool ExchangeRouter::Stalled(ClientId id) const {
  const auto found = clients_.find(id);
  return found != clients_.end() && found->second.stalled;
}

void ExchangeRouter::Reading(ClientId id) {
  const auto found = clients_.find(id);
  if (found != clients_.end()) found->second.stalled = false;
}

std::vector<std::string> ExchangeRouter::TakeNotices() {
  return std::exchange(notices_, {});
}

std::optional<ExchangeRouter::ClientId> ExchangeRouter::ExchangeOwner() const {
  // None also means an open exchange whose client left; ExchangeOpen tells the two apart.
  if (!exchange_) return std::nullopt;
  return exchange_->owner;
}

}  // namespace monitor
