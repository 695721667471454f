// The receiver's side of the serial exchange as a pure state machine: bytes from the monitor go in
// with the time they arrived, and a queue of emissions (prompt, echo, answer, misbehaviour) comes
// out, each with the earliest time it may be sent. The caller paces and writes them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "sim/options.h"
#include "sim/random.h"
#include "sim/receiver_model.h"

namespace monitor::sim {

inline constexpr std::string_view kPrompt = "scpi > ";
// A command line longer than this is cut: its further bytes are dropped until its CR.
inline constexpr std::size_t kMaxCommandBytes = 256;

struct Emission {
  std::string bytes;
  // "prompt", "echo", "answer", "long-line", "garbage", "burst", "replay", "banner"; "dropped" has
  // no bytes.
  std::string kind;
  std::string command;  // the command line an echo or answer belongs to
  double notBeforeSeconds = 0;
  bool paced = true;  // false: as fast as the line takes it
};

class Exchange {
 public:
  // unixAtStart: UTC (seconds since 1970, with fraction) at elapsed time 0.
  Exchange(const ExchangeOptions& options, double unixAtStart, std::string replayBytes = {});

  // The first prompt. Times are seconds since start throughout.
  void Start(double now);
  void Receive(std::string_view bytes, double now);
  // After a hangup: what was waiting is gone, a half-received line too; a fresh prompt follows.
  void Reconnect(double now);
  // The port went away under the receiver, which did not notice: what was still to be sent is
  // gone, and it goes on from where it was, with no fresh prompt.
  void DropPending();
  // The receiver restarts (power cycled, reset): what it still had to send and a half-received
  // line are gone, the time code is back in its default form, and a power-up banner and a fresh
  // prompt follow.
  void Reset(double now);
  // The next emission if it is due at now; it leaves the queue.
  std::optional<Emission> TakeNext(double now);
  // When TakeNext will next have something (possibly already past); nothing when all is sent.
  std::optional<double> NextDueSeconds() const;

  const ReceiverModel& Model() const { return model_; }

 private:
  void HandleLine(const std::string& line, double now);
  std::optional<std::string> Answer(const std::string& command, double now);
  void Queue(std::string bytes, std::string kind, std::string command, double notBefore = 0);
  std::string LineEnd() const { return options_.lfOnly ? "\n" : "\r\n"; }

  ExchangeOptions options_;
  double unixAtStart_;
  std::string replayBytes_;
  ReceiverModel model_;
  Random dropRandom_;
  Random garbageRandom_;
  Random longLineRandom_;
  std::deque<Emission> queue_;
  std::string line_;
  bool formF2_ = false;
  bool replayStarted_ = false;
  bool burstSent_ = false;
};

}  // namespace monitor::sim
