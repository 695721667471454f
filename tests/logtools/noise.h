// Power-law noise series for the statistics tests, from Gaussian samples by the Box-Muller method
// over mt19937_64, whose output the standard fixes, so every series is the same with every
// standard library.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace monitor::logtools::testing {

class Gaussian {
 public:
  explicit Gaussian(std::uint64_t seed) : generator_(seed) {}
  double operator()() {
    const double radius = std::sqrt(-2 * std::log(1 - Unit()));
    return radius * std::cos(2 * std::numbers::pi * Unit());
  }

 private:
  double Unit() { return static_cast<double>(generator_() >> 11) * 0x1p-53; }
  std::mt19937_64 generator_;
};

// White phase noise of deviation sigma, in seconds.
inline std::vector<double> WhitePhase(std::size_t n, double sigma, std::uint64_t seed) {
  Gaussian gauss(seed);
  std::vector<double> x(n);
  for (double& v : x)
    v = sigma * gauss();
  return x;
}

// Phase of white frequency noise: fractional frequencies of deviation sigma, one per tau0.
// Allan variance sigma^2 / m.
inline std::vector<double> WhiteFrequencyPhase(std::size_t n, double sigma, double tau0,
                                               std::uint64_t seed) {
  Gaussian gauss(seed);
  std::vector<double> x(n);
  double phase = 0;
  for (double& v : x) {
    v = phase;
    phase += sigma * gauss() * tau0;
  }
  return x;
}

// Phase of random-walk frequency noise: the frequency takes steps of deviation sigma each tau0.
// Allan variance sigma^2 (2 m^2 + 1) / (6 m).
inline std::vector<double> RandomWalkFrequencyPhase(std::size_t n, double sigma, double tau0,
                                                    std::uint64_t seed) {
  Gaussian gauss(seed);
  std::vector<double> x(n);
  double phase = 0;
  double frequency = 0;
  for (double& v : x) {
    v = phase;
    frequency += sigma * gauss();
    phase += frequency * tau0;
  }
  return x;
}

}  // namespace monitor::logtools::testing
