// How fast Tessel takes the receiver's bytes. Two figures:
//  1. BM_TesselBytePath (Google Benchmark): the cost of one received byte through the loop pass on
//     a real surface, status pages fed from memory.
//  2. The pty trials: Tessel's core over a real SerialLink on a pseudo-terminal (COM1 in a scratch
//     folder) and a real surface over a headless host, while a feeder thread writes status pages
//     to the master side. "window": as fast as the loop takes them, never more than 512 bytes
//     unread, the sustained rate. "busy"/"sleeping": paced at rising rates, the loop spinning or
//     sleeping between bytes as the real one does; a rate passes when every byte arrives and
//     "Communication-buffer overflow" never comes. On a shared machine the paced figures are
//     bounded by how long a thread can be held off the CPU (512 bytes of slack), not by Tessel.
//     Rates are printed in bytes per second and as a multiple of 1,920 bytes/s (19200 bit/s).
// Run: cmake --build build --target tessel_throughput_bench && build/bin/tessel_throughput_bench
// (--benchmark_filter=none skips figure 1; --ramp=0 skips figure 2.)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "bench/counting_link.h"
#include "bench/pty.h"
#include "bench/status_answer.h"
#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "link/serial_link.h"
#include "link/settings.h"
#include "runtime/ticker.h"
#include "tessel/tessel.h"
#include "tests/support/fakes.h"

namespace {

using namespace monitor;
using Clock = std::chrono::steady_clock;

constexpr double kFastestLineBytesPerSecond = 1920.0;
// The feeder writes at most this many bytes at a time, well under the 512-byte receive queue, so
// that a failure means Tessel fell behind and not that one write outran the queue.
constexpr std::size_t kLargestChunk = 128;
constexpr std::size_t kWindowBytes = 512;
constexpr double kTrialSeconds = 0.5;

void BM_TesselBytePath(benchmark::State& state) {
  struct MemoryLink : Link {
    void OpenLink(std::string_view, std::string_view) override {}
    void SendCommand(std::string_view) override {}
    int BytesWaiting() override { return 1; }
    std::uint8_t ReadByte() override {
      const auto byte = static_cast<std::uint8_t>(answer[next]);
      next = (next + 1) % answer.size();
      return byte;
    }
    void CloseLink() override {}
    std::string answer = StatusAnswer();
    std::size_t next = 0;
  } link;
  testing::FakeDisplayHost host;
  auto surface = std::make_unique<DisplaySurface>(host);
  testing::FakeSettings settings({"1", "19200", 10.0f, ""});
  testing::FakeTicker ticker;
  Tessel tessel({*surface, settings, link, ticker});
  StartTessel(tessel);
  for (auto _ : state)
    benchmark::DoNotOptimize(RunTesselPass(tessel));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TesselBytePath);

// Lets the pass loop sleep between bytes as the real program does, woken by the link's thread.
class Waker {
 public:
  void Wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    woken.notify_one();
  }
  // Bounded, so the loop also notices the end of a trial.
  void Sleep() {
    std::unique_lock lock(mutex_);
    woken.wait_for(lock, std::chrono::milliseconds(10), [this] { return woken_; });
    woken_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken;
  bool woken_ = false;
};

struct TrialResult {
  bool passed = false;
  double achievedBytesPerSecond = 0;
  std::string failure;
};

// bytesPerSecond > 0: status pages paced at that rate, in chunks sent every millisecond or so.
// bytesPerSecond == 0: as fast as the loop takes them, never more than kWindowBytes unread (in
// the pseudo-terminal and the receive queue together), so the queue cannot overflow.
// sleeping: the loop sleeps after an idle pass until the link wakes it, instead of spinning.
TrialResult RunTrial(const std::filesystem::path& folder, double bytesPerSecond, bool sleeping) {
  Pty pty = OpenPty(false);
  std::filesystem::remove(folder / "COM1");
  std::filesystem::create_symlink(pty.slave, folder / "COM1");

  testing::FakeDisplayHost host;
  auto surface = std::make_unique<DisplaySurface>(host);
  testing::FakeSettings settings({"1", "19200", 10.0f, ""});
  testing::FakeTicker ticker;
  TrialResult result;
  {
    Waker waker;
    SerialLink serialLink([&waker] { waker.Wake(); });
    std::atomic<std::size_t> taken{0};
    CountingLink link(serialLink, taken);
    Tessel tessel({*surface, settings, link, ticker});
    StartTessel(tessel);

    const std::string answer = StatusAnswer();
    std::atomic<bool> feederDone{false};
    std::atomic<std::size_t> written{0};
    double feedSeconds = 0;
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    std::thread feeder([&] {
      const bool paced = bytesPerSecond > 0;
      const std::size_t chunk =
          paced ? std::clamp<std::size_t>(static_cast<std::size_t>(bytesPerSecond / 1000), 1,
                                          kLargestChunk)
                : kLargestChunk;
      const auto period = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(paced ? static_cast<double>(chunk) / bytesPerSecond : 0));
      const auto start = Clock::now();
      const auto end = start + std::chrono::duration<double>(kTrialSeconds);
      std::size_t position = 0;
      char discard[256];
      for (auto due = start; Clock::now() < end; due += period) {
        if (paced) {
          std::this_thread::sleep_until(due);
        } else {
          while (written - taken.load(std::memory_order_acquire) > kWindowBytes - chunk) {
          }
        }
        std::string bytes;
        while (bytes.size() < chunk) {
          const std::size_t take = std::min(chunk - bytes.size(), answer.size() - position);
          bytes.append(answer, position, take);
          position = (position + take) % answer.size();
        }
        // The master is non-blocking: a full pseudo-terminal makes the feeder wait, which shows
        // as an achieved rate below the asked one.
        for (std::size_t sent = 0; sent < bytes.size();) {
          const ssize_t n = write(pty.master, bytes.data() + sent, bytes.size() - sent);
          if (n > 0) sent += static_cast<std::size_t>(n);
        }
        written += bytes.size();
        // What Tessel sends ("*CLS") comes back on the master side; keep it from piling up.
        while (read(pty.master, discard, sizeof discard) > 0) {
        }
      }
      feedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
      feederDone = true;
    });

    try {
      // The loop as Tessel runs it, never sleeping; a settling wait for the last bytes.
      Clock::time_point quietSince = Clock::now();
      for (;;) {
        if (RunTesselPass(tessel) == PassOutcome::kBusy) {
          quietSince = Clock::now();
          continue;
        }
        if (sleeping) waker.Sleep();
        if (feederDone && taken.load(std::memory_order_acquire) >= written) {
          break;
        } else if (feederDone && Clock::now() - quietSince > std::chrono::milliseconds(500)) {
          result.failure = "bytes lost";
          break;
        }
      }
    } catch (const FatalError& e) {
      result.failure = std::string(e.Message());
    }
    feeder.join();
    result.achievedBytesPerSecond = static_cast<double>(written) / feedSeconds;
    result.passed = result.failure.empty() && taken.load(std::memory_order_acquire) == written;
    CloseTesselFiles(tessel);
  }
  close(pty.master);
  return result;
}

void PrintTrial(const char* legend, const TrialResult& r) {
  std::printf("%16s %16.0f %10.0f  %s\n", legend, r.achievedBytesPerSecond,
              r.achievedBytesPerSecond / kFastestLineBytesPerSecond,
              r.passed ? "ok" : r.failure.c_str());
}

void RunPtyTrials() {
  char pattern[] = "/tmp/tessel-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return;
  }
  const std::filesystem::path folder = pattern;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);

  std::printf("\nstatus pages through SerialLink on a pseudo-terminal\n");
  std::printf("%16s %16s %10s  %s\n", "feed", "achieved B/s", "x 1920", "result");
  const TrialResult windowed = RunTrial(folder, 0, false);
  PrintTrial("window 512 B", windowed);
  double best[2] = {0, 0};
  for (bool sleeping : {false, true}) {
    for (double rate = 19200; rate <= 64e6; rate *= 2) {
      const TrialResult r = RunTrial(folder, rate, sleeping);
      PrintTrial(
          ((sleeping ? "sleeping " : "busy ") + std::to_string(static_cast<long>(rate))).c_str(),
          r);
      if (!r.passed) break;
      best[sleeping] = std::max(best[sleeping], r.achievedBytesPerSecond);
      // The feeder itself cannot go faster: the pseudo-terminal is the limit, not Tessel.
      if (r.achievedBytesPerSecond < 0.8 * rate) break;
    }
  }
  std::printf("sustained, never more than 512 bytes unread: %.0f bytes/s = %.0f x 1920 bytes/s\n",
              windowed.passed ? windowed.achievedBytesPerSecond : 0,
              windowed.achievedBytesPerSecond / kFastestLineBytesPerSecond);
  for (bool sleeping : {false, true}) {
    std::printf(
        "highest paced rate without overflow, loop %s: %.0f bytes/s = %.0f x 1920 bytes/s\n",
        sleeping ? "sleeping when idle" : "busy", best[sleeping],
        best[sleeping] / kFastestLineBytesPerSecond);
  }

  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  bool ramp = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ramp=0") == 0) ramp = false;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ramp) RunPtyTrials();
  return 0;
}
