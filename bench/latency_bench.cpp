// Byte-to-window latency: how long a byte that reaches the serial port takes to be on screen.
// Tessel's core runs in the real main loop with the real pieces: SerialLink on a pseudo-terminal
// linked as COM1 in a scratch folder, DisplaySurface, SdlHost under $DISPLAY, PeriodicTick at 1 s.
// A writer thread puts one byte at a time on the master side of the pseudo-terminal.
//
// What is measured, per byte: from just before its write() on the master to the return of the
// XPutImage call that sends the first frame presented after the main loop took that byte out of
// the link (the loop handles a byte completely before it presents again, so that frame holds it),
// flushed to the X server. The present is observed by wrapping XPutImage in this program (the
// definition below is linked ahead of libX11 and calls the real one); the programs themselves are
// untouched. The window sends its frames without waiting for the server's reply.
//
// Two runs: "isolated" bytes (a pause of 20 to 60 ms before each, so every byte finds the loop
// asleep) and a "stream" paced at 960 bytes/s, the receiver's 9600 bit/s, where the host's frame
// pacing (at most about 60 frames a second) adds up to one frame interval.
//
// Run: bench/latency [--build DIR] [--isolated N] [--stream N]   (starts a private Xvfb)
//  or: DISPLAY=:N build/bin/latency_bench [--isolated N] [--stream N]
#include <SDL.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/counting_link.h"
#include "bench/pty.h"
#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "display/sdl_host.h"
#include "link/serial_link.h"
#include "link/settings.h"
#include "runtime/main_loop.h"
#include "runtime/periodic_tick.h"
#include "runtime/stop_signals.h"
#include "tessel/tessel.h"
#include "tests/support/fakes.h"

namespace {

using namespace monitor;
using Clock = std::chrono::steady_clock;

// Frames presented so far: when, and how many bytes the loop had taken by then.
struct Frame {
  Clock::time_point at;
  std::size_t bytesTaken;
};

std::mutex framesMutex;
std::condition_variable framePresented;
std::vector<Frame> frames;
std::atomic<std::size_t> bytesTaken{0};

}  // namespace

// Linked ahead of libX11, so the window's frames come through here (one call per part sent).
extern "C" int XPutImage(Display* display, Drawable drawable, GC gc, XImage* image, int fromX,
                         int fromY, int toX, int toY, unsigned width, unsigned height) {
  using Put = int (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned);
  static const auto real = reinterpret_cast<Put>(dlsym(RTLD_NEXT, "XPutImage"));
  if (real == nullptr) {
    std::fprintf(stderr, "latency_bench: the real XPutImage is missing\n");
    std::abort();
  }
  const std::size_t taken = bytesTaken.load(std::memory_order_acquire);
  const int result = real(display, drawable, gc, image, fromX, fromY, toX, toY, width, height);
  XFlush(display);  // the frame's parts leave with this flush or the host's own right after
  {
    std::lock_guard lock(framesMutex);
    frames.push_back({Clock::now(), taken});
  }
  framePresented.notify_all();
  return result;
}

namespace {

constexpr auto kSettleTime = std::chrono::milliseconds(1500);  // past the first tick's clear
constexpr auto kFrameTimeout = std::chrono::seconds(2);
// 10 bit times per byte at 9600 bit/s.
constexpr auto kStreamByteInterval = std::chrono::microseconds(1042);

// Throws away the status queries Tessel sends at each tick.
void Drain(int master) {
  char discard[256];
  while (read(master, discard, sizeof discard) > 0) {
  }
}

void WriteByte(int master, std::size_t index) {
  const char byte = static_cast<char>('A' + index % 26);
  while (write(master, &byte, 1) != 1) {
  }
}

// The first frame presented after the loop took byte number `index` (0-based, counted over the
// whole run); nullopt when none came within the timeout.
std::optional<Clock::time_point> FrameShowing(std::size_t index, Clock::time_point deadline) {
  std::unique_lock lock(framesMutex);
  for (;;) {
    auto it = std::find_if(frames.begin(), frames.end(),
                           [index](const Frame& f) { return f.bytesTaken > index; });
    if (it != frames.end()) return it->at;
    if (framePresented.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

struct Run {
  std::string name;
  std::vector<double> latenciesMs;
  std::size_t missed = 0;
};

double Percentile(std::vector<double> sorted, double fraction) {
  if (sorted.empty()) return 0;
  std::sort(sorted.begin(), sorted.end());
  // Nearest rank; fraction is in 0..1, so the index is within the vector.
  const double rank = std::ceil(fraction * static_cast<double>(sorted.size()));
  const auto index = static_cast<std::size_t>(std::max(rank, 1.0)) - 1;
  return sorted[index];
}

void Print(const Run& run) {
  const auto& v = run.latenciesMs;
  std::printf("%-9s %6zu %10.2f %10.2f %10.2f %8zu\n", run.name.c_str(), v.size(),
              Percentile(v, 0.5), Percentile(v, 0.9),
              v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()), run.missed);
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Measure(int master, std::size_t isolatedCount, std::size_t streamCount, Run& isolated,
             Run& stream) {
  std::this_thread::sleep_for(kSettleTime);
  std::mt19937 random(1);
  std::uniform_int_distribution<int> pauseMs(20, 60);
  std::size_t index = 0;

  for (std::size_t i = 0; i < isolatedCount; ++i, ++index) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
    Drain(master);
    const auto written = Clock::now();
    WriteByte(master, index);
    const auto shown = FrameShowing(index, written + kFrameTimeout);
    if (shown)
      isolated.latenciesMs.push_back(Milliseconds(*shown - written));
    else
      ++isolated.missed;
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::size_t first = index;
  std::vector<Clock::time_point> writtenAt(streamCount);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < streamCount; ++i, ++index) {
    std::this_thread::sleep_until(start + kStreamByteInterval * static_cast<long>(i));
    Drain(master);
    writtenAt[i] = Clock::now();
    WriteByte(master, index);
  }
  for (std::size_t i = 0; i < streamCount; ++i) {
    const auto shown = FrameShowing(first + i, Clock::now() + kFrameTimeout);
    if (shown)
      stream.latenciesMs.push_back(Milliseconds(*shown - writtenAt[i]));
    else
      ++stream.missed;
  }
}

std::size_t CountArgument(int argc, char** argv, const char* flag, std::size_t fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return std::strtoul(argv[i + 1], nullptr, 10);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t isolatedCount = CountArgument(argc, argv, "--isolated", 200);
  const std::size_t streamCount = CountArgument(argc, argv, "--stream", 2000);
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "latency_bench: needs DISPLAY (bench/latency starts a private Xvfb)\n");
    return 1;
  }

  namespace fs = std::filesystem;
  char folderTemplate[] = "/tmp/latency-bench-XXXXXX";
  if (mkdtemp(folderTemplate) == nullptr) {
    std::perror("latency_bench: mkdtemp");
    return 1;
  }
  const fs::path folder = folderTemplate;
  Pty pty = OpenPty(true);
  fs::create_symlink(pty.slave, folder / "COM1");
  fs::current_path(folder);  // COM1 is looked up in the working directory

  // Blocks the stop signals before any other thread starts; SIGTERM to ourselves ends the loop.
  StopSignals stop([] {});
  Run isolated{"isolated", {}, 0};
  Run stream{"stream", {}, 0};
  int status = 0;
  {
    SdlHost host{std::string(kTesselModuleName)};
    DisplaySurface surface(host);
    host.AttachSurface(&surface);
    SerialLink serialLink([&host] { host.Wake(); });
    CountingLink link(serialLink, bytesTaken);
    PeriodicTick tick([&host] { host.Wake(); });
    testing::FakeSettings settings({"1", "9600", 1.0f, ""});
    Tessel tessel({surface, settings, link, tick});
    try {
      StartTessel(tessel);
      std::thread writer([&] {
        Measure(pty.master, isolatedCount, streamCount, isolated, stream);
        kill(getpid(), SIGTERM);
        host.Wake();
      });
      RunMainLoop([&tessel] { return RunTesselPass(tessel); }, host, stop);
      writer.join();
      EndTessel(tessel);
    } catch (const FatalError& e) {
      std::fprintf(stderr, "latency_bench: %s\n", e.what());
      status = 1;
    }
  }
  close(pty.master);
  fs::current_path("/");
  fs::remove_all(folder);
  if (status != 0) return status;

  std::printf("byte-to-window latency, ms (from write() on the port to the frame presented)\n");
  std::printf("%-9s %6s %10s %10s %10s %8s\n", "run", "bytes", "median", "p90", "max", "missed");
  Print(isolated);
  Print(stream);
  return 0;
}
