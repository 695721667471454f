// The simulator's command line, read into one record; reading it does no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/receiver_model.h"

namespace monitor::sim {

struct BurstOption {
  std::size_t bytes = 0;
  double afterSeconds = 3;
};

struct HangupOption {
  double afterSeconds = 0;
  double downSeconds = 5;
};

// The receiver's port goes away for a while (an adapter pulled out and put back).
struct VanishOption {
  double afterSeconds = 0;
  double forSeconds = 0;
};

// What the exchange itself needs: the misbehaviours and the simulated receiver's set-up.
struct ExchangeOptions {
  std::uint64_t seed = 1;
  bool forceHoldover = false;
  ReceiverScenario scenario;  // --holdover-at, --no-satellites, --pps-jump, --silent-at
  bool silent = false;
  double dropPercent = 0;
  double delaySeconds = 0;
  double garbagePercent = 0;
  double longLinesPercent = 0;
  std::optional<BurstOption> burst;
  bool lfOnly = false;
  bool replay = false;  // the replay bytes are handed to the exchange separately
};

struct Options {
  std::string dir;
  std::string com = "COM1";
  bool trace = false;
  std::string recordPath;
  std::optional<std::int64_t> startTimeUnix;
  std::optional<HangupOption> hangup;
  std::vector<VanishOption> vanish;  // in the order they happen
  // The receiver restarts every so many seconds (SIGUSR1 restarts it at once).
  std::optional<double> resetEverySeconds;
  std::string replayPath;
  ExchangeOptions exchange;
  bool help = false;
  bool version = false;
};

extern const char* const kUsage;

// Throws FatalError with a message naming the offending argument.
Options ParseOptions(const std::vector<std::string>& args);

}  // namespace monitor::sim
