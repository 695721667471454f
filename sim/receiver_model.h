// The simulated receiver's inner state: EFC, 1PPS time interval, the satellites overhead and the
// holdover schedule, all deterministic from a seed and the seconds since start. It makes the answer
// texts (without line ends) and the status page; it has no clock and no I/O of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/random.h"

namespace monitor::sim {

enum class Mode { kLocked, kRecovery, kHoldover };

struct Satellite {
  int prn = 0;
  int elevationDeg = 0;
  int azimuthDeg = 0;
  int signal = 0;  // only meaningful while tracked
  bool tracked = false;
};

// A stretch of the run, in seconds since start.
struct TimeSpan {
  double fromSeconds = 0;
  double forSeconds = 0;
  bool Holds(double t) const { return t >= fromSeconds && t < fromSeconds + forSeconds; }
};

// What the user asks to happen on purpose, on top of the seeded schedule.
struct ReceiverScenario {
  std::vector<TimeSpan> holdovers;     // in holdover (no recovery after)
  std::vector<TimeSpan> noSatellites;  // none tracked, though still predicted visible
  std::vector<TimeSpan> silences;      // what arrives then is dropped unanswered, unechoed
  struct PpsOffset {
    TimeSpan span;
    double seconds = 0;  // the 1PPS time interval held there (plus a little noise)
  };
  std::vector<PpsOffset> ppsOffsets;
};

class ReceiverModel {
 public:
  static constexpr int kElevationMaskDeg = 10;
  static constexpr int kChannels = 12;

  ReceiverModel(std::uint64_t seed, bool forceHoldover, ReceiverScenario scenario = {});

  // Each answer is taken at elapsedSeconds since start; EFC and time interval move per call.
  std::string EfcAnswer(double elapsedSeconds);
  std::string TimeIntervalAnswer(double elapsedSeconds);
  std::string TrackedAnswer(double elapsedSeconds) const;
  std::string VisibleAnswer(double elapsedSeconds) const;
  std::string HoldoverAnswer(double elapsedSeconds) const;
  // The time code of unixSeconds: the 23-character F2 form, or a day-of-year form before F2 is
  // selected.
  std::string TimeCodeAnswer(double elapsedSeconds, std::int64_t unixSeconds, bool formF2) const;
  std::vector<std::string> StatusPage(double elapsedSeconds, std::int64_t unixSeconds) const;

  Mode ModeAt(double elapsedSeconds) const;
  // Whole seconds in holdover (1 in its first second), 0 outside holdover.
  int HoldoverSecondsAt(double elapsedSeconds) const;
  // Every satellite above the horizon, by PRN.
  std::vector<Satellite> SkyAt(double elapsedSeconds) const;
  int TimeFigureOfMerit(double elapsedSeconds) const;
  int FrequencyFigureOfMerit(double elapsedSeconds) const;

 private:
  struct Orbit {
    int prn;
    double periodSeconds;
    double phase;  // 0..1 of a period
    double peakElevationDeg;
    double azimuthStartDeg;
    double azimuthSweepDeg;  // across one pass, signed
  };

  std::uint64_t seed_;
  bool forceHoldover_;
  ReceiverScenario scenario_;
  Random walk_;
  std::vector<Orbit> orbits_;
  double efc_;
  double efcDriftPerSecond_;
  double efcAtSeconds_ = 0;
  double timeIntervalSeconds_ = 0;
  double holdoverDriftSecondsPerSecond_;
  double predictedUncertaintyMicroseconds_;
};

// The F2 time code's check: the two upper-case hex digits of the byte sum of text, modulo 256.
std::string TimeCodeChecksum(const std::string& text);

}  // namespace monitor::sim
