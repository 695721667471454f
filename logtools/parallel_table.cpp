// Rows and noise identifications as tasks taken in turn from one counter by every thread.
#include "logtools/parallel_table.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "logtools/confidence.h"

namespace monitor::logtools {

std::size_t TableThreads() {
  constexpr std::size_t kMostThreads = 8;
  std::size_t processors = std::thread::hardware_concurrency();
  // A command kept to some processors (taskset, a service's CPUAffinity) gains nothing from more.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    processors = static_cast<std::size_t>(CPU_COUNT(&allowed));
  }
  return std::clamp<std::size_t>(processors, 1, kMostThreads);
}

std::vector<StabilityRow> StabilityTableWithConfidence(std::span<const double> phaseSeconds,
                                                       std::span<const std::size_t> segmentStarts,
                                                       double tau0Seconds, double confidence,
                                                       std::size_t threads) {
  const StabilitySeries series(phaseSeconds, segmentStarts);
  const std::vector<std::size_t> factors = series.AveragingFactors();
  std::vector<std::optional<StabilityRow>> rows(factors.size());
  std::vector<std::optional<int>> noise(factors.size());
  // Task 0 is the noise at m = 1, the costliest (its differences walk every sample a few times);
  // then the rows, each a pass over every sample; then the noise at the other factors, which walk
  // a sample in m.
  const std::size_t tasks = 2 * factors.size();
  auto run = [&](std::size_t task, std::vector<double>& scratch) {
    if (task == 0) {
      noise[0] = IdentifyNoise(phaseSeconds, segmentStarts, factors[0]);
    } else if (task <= factors.size()) {
      rows[task - 1] = series.Row(factors[task - 1], tau0Seconds, scratch);
    } else {
      const std::size_t k = task - factors.size();
      noise[k] = IdentifyNoise(phaseSeconds, segmentStarts, factors[k]);
    }
  };
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto work = [&] {
    try {
      std::vector<double> scratch;
      for (std::size_t task; (task = next.fetch_add(1)) < tasks;)
        run(task, scratch);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
      next = tasks;
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min(threads, tasks); ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones there are do the work
    }
  }
  work();
  for (std::thread& helper : helpers)
    helper.join();
  if (failure) std::rethrow_exception(failure);

  std::vector<StabilityRow> table;
  std::vector<std::optional<int>> noiseOfRows;
  for (std::size_t k = 0; k < factors.size(); ++k) {
    if (!rows[k]) continue;
    table.push_back(*rows[k]);
    noiseOfRows.push_back(noise[k]);
  }
  AddConfidence(table, noiseOfRows, confidence);
  return table;
}

}  // namespace monitor::logtools
