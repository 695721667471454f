// A small seeded generator (SplitMix64) so that every simulated reading and every misbehaviour is
// the same on every machine for a given --seed; the standard distributions are not portable.
#pragma once

#include <cstdint>

namespace monitor::sim {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Uniform in [low, high], both included; low <= high.
  int Between(int low, int high) {
    const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low + 1);
    return static_cast<int>(low + static_cast<std::int64_t>(Next() % span));
  }
  // True with the given chance in percent (0..100).
  bool Percent(double percent) { return Unit() * 100.0 < percent; }

 private:
  std::uint64_t state_;
};

// One value from a seed and a key, for properties that depend on a time window rather than on
// how many values were drawn before.
inline std::uint64_t Hash(std::uint64_t seed, std::uint64_t key) {
  Random r(seed ^ (key * 0xD1B54A32D192ED03ULL));
  r.Next();
  return r.Next();
}

}  // namespace monitor::sim
