// The exchange routing under random traffic: a fake receiver that answers one line at a time
// (in random pieces, sometimes not at all, sometimes with an error prompt), clients that send at
// random moments, read at random moments, come and go. Fixed seeds, thousands of exchanges.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hub/exchange_router.h"

namespace monitor {
namespace {

using Time = ExchangeRouter::Time;
using ClientId = ExchangeRouter::ClientId;

struct FakeClient {
  std::string unsent;               // bytes of lines not yet given to the hub
  std::string partial;              // given, but without its CR yet
  std::deque<std::string> waiting;  // complete lines given, not yet sent to the receiver
  std::string expected;             // replies owed to it, in the order of its lines
  std::string received;
  std::map<ClientId, int> servedAheadOfHead;  // exchanges of others since its first line waits
};

struct Piece {
  Time at;
  std::string bytes;
};

class World {
 public:
  explicit World(unsigned seed) : random_(seed) {}

  void Run(int exchanges) {
    for (int i = 0; i < 4; ++i)
      Join();
    while (served_ < exchanges)
      Step(true);
    // Let everything queued be answered, and every client read.
    for (int i = 0; i < 20000 && (Busy() || !router_.TakeNotices().empty()); ++i)
      Step(false);
    ASSERT_FALSE(Busy());
    for (auto& [id, client] : clients_) {
      Read(id, client);
      EXPECT_EQ(client.received, client.expected) << "client " << id;
    }
  }

 private:
  int Chance(int percent) { return std::uniform_int_distribution<int>(1, 100)(random_) <= percent; }
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  void Join() {
    const ClientId id = router_.AddClient("c");
    clients_[id];
  }

  bool Busy() const {
    if (!reply_.empty()) return true;
    for (const auto& [id, client] : clients_) {
      if (!client.unsent.empty() || !client.waiting.empty()) return true;
    }
    return router_.ExchangeOpen();
  }

  void Read(ClientId id, FakeClient& client) {
    const std::string& out = router_.PendingOutput(id);
    client.received += out;
    router_.Delivered(id, out.size());
  }

  void Step(bool traffic) {
    now_ += std::chrono::milliseconds(Between(1, 40));
    if (traffic) {
      for (auto& [id, client] : clients_) {
        if (client.unsent.empty() && Chance(3)) {
          // One line, or two back to back.
          for (int n = Chance(30) ? 2 : 1; n > 0; --n) {
            client.unsent += "Q" + std::to_string(id) + "-" + std::to_string(nextLine_++) + "\r";
          }
        }
      }
      if (Chance(1) && clients_.size() > 1) Leave();
      if (Chance(1) && clients_.size() < 6) Join();
    }
    for (auto& [id, client] : clients_) {
      if (!client.unsent.empty() && Chance(50)) {
        const std::size_t n =
            static_cast<std::size_t>(Between(1, static_cast<int>(client.unsent.size())));
        const std::string part = client.unsent.substr(0, n);
        client.unsent.erase(0, n);
        client.partial += part;
        for (std::size_t at = client.partial.find('\r'); at != std::string::npos;
             at = client.partial.find('\r')) {
          pendingLines_[id].push_back(client.partial.substr(0, at + 1));
          client.partial.erase(0, at + 1);
        }
        router_.FromClient(id, part, now_);
        Enqueued(id);
        TakeCommand();
      }
      if (Chance(30)) Read(id, client);
    }
    while (!reply_.empty() && reply_.front().at <= now_) {
      const std::string bytes = reply_.front().bytes;
      reply_.pop_front();
      router_.FromReceiver(bytes, now_);
      TakeCommand();
    }
    router_.Advance(now_);
    TakeCommand();
  }

  // Lines the router now holds join their client's waiting list.
  void Enqueued(ClientId id) {
    auto& lines = pendingLines_[id];
    FakeClient& client = clients_.at(id);
    for (std::string& line : lines) {
      if (client.waiting.empty()) client.servedAheadOfHead.clear();
      client.waiting.push_back(std::move(line));
    }
    lines.clear();
  }

  void Leave() {
    auto it = clients_.begin();
    std::advance(it, Between(0, static_cast<int>(clients_.size()) - 1));
    router_.RemoveClient(it->first);
    clients_.erase(it);
  }

  void TakeCommand() {
    const std::optional<std::string> line = router_.TakeCommand();
    if (!line) return;
    // The receiver takes a command only when it has finished the last reply.
    ASSERT_TRUE(reply_.empty()) << "command " << *line << " sent while a reply was under way";
    const ClientId from = std::stoi(line->substr(1));
    FakeClient& client = clients_.at(from);
    ASSERT_FALSE(client.waiting.empty());
    ASSERT_EQ(client.waiting.front(), *line) << "a client's lines went out of order";
    client.waiting.pop_front();
    client.servedAheadOfHead.clear();
    for (auto& [id, other] : clients_) {
      if (id == from || other.waiting.empty()) continue;
      EXPECT_LE(++other.servedAheadOfHead[from], 1)
          << "client " << id << " waited behind two lines of client " << from;
    }
    ++served_;

    std::string reply;
    if (!Chance(10)) {  // otherwise silent: the reply timeout frees the line
      const std::string body = line->substr(0, line->size() - 1);
      reply = body + "\r\nA" + body.substr(1) + "\r\n" + (Chance(10) ? "E-113> " : "scpi > ");
    }
    client.expected += reply;
    Time at = now_;
    while (!reply.empty()) {
      const std::size_t n = static_cast<std::size_t>(Between(1, static_cast<int>(reply.size())));
      at += std::chrono::milliseconds(Between(0, 300));
      reply_.push_back({at, reply.substr(0, n)});
      reply.erase(0, n);
    }
  }

  std::mt19937 random_;
  ExchangeRouter router_{RouterLimits{.waitingLines = 1000}};
  std::map<ClientId, FakeClient> clients_;
  std::map<ClientId, std::vector<std::string>> pendingLines_;
  std::deque<Piece> reply_;
  Time now_{};
  int nextLine_ = 0;
  int served_ = 0;
};

TEST(ExchangeRouterProperty, EveryClientGetsExactlyTheRepliesToItsOwnLinesInTurn) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    World world(seed);
    world.Run(3000);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace monitor
