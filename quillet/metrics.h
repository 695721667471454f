// Quillet's figures for Prometheus: what the loop publishes after each pass, the lock-free board
// it is published on (read by the metrics server's thread), and the text exposition of it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "quillet/events.h"

namespace monitor {

inline constexpr std::size_t kReadingCount = 6;  // one per poll step

struct MetricsValues {
  struct Reading {
    bool received = false;       // never received: left out of the text
    double value = 0.0;          // as last parsed (step 4: the time code as Unix seconds)
    double atUnixSeconds = 0.0;  // when it came
    bool operator==(const Reading&) const = default;
  };
  std::array<Reading, kReadingCount> readings{};
  bool portPresent = true;
  bool answering = true;
  std::int64_t recordsLogged = 0;
  std::int64_t bytesReceived = 0;
  std::int64_t lineErrors = 0;
  std::int64_t commandsSent = 0;
  std::array<std::int64_t, kEventKindCount> events{};
  bool operator==(const MetricsValues&) const = default;
};

// One writer (the loop), any number of readers, no lock: a sequence counter that is odd while a
// publication is under way, around words that are each atomic. A reader that saw the counter move
// reads again; the writer never waits.
class MetricsBoard {
 public:
  void Publish(const MetricsValues& values);
  MetricsValues Read() const;

 private:
  static constexpr std::size_t kWords = kReadingCount * 3 + 6 + kEventKindCount;
  std::atomic<std::uint64_t> sequence_{0};
  std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

// The Prometheus text exposition (version 0.0.4) of the values.
std::string MetricsText(const MetricsValues& values);

// The time code text "YYYYMMDDhhmm" as Unix seconds; false when it is no such date and time.
bool TimeCodeUnixSeconds(std::string_view timeCode, double& unixSeconds);

}  // namespace monitor
