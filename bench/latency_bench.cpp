// Byte-to-window latency: how long a byte that reaches the serial port takes to be on screen.
// Tessel's core runs in the real main loop with the real pieces: SerialLink on a pseudo-terminal
// linked as COM1 in a scratch folder, DisplaySurface, SdlHost under $DISPLAY, PeriodicTick at 1 s.
// A writer thread puts one byte at a time on the master side of the pseudo-terminal.
//
// What is measured, per byte: from just before its write() on the master to the return of the
// XShmPutImage (or XPutImage) call that sends the first frame presented after the main loop took
// that byte out of the link (the loop handles a byte completely before it presents again, so that
// frame holds it), flushed to the X server. The present is observed by wrapping those two in this
// program (the definitions below are linked ahead of the X libraries and call the real ones); the
// programs themselves are untouched. The window sends its frames without waiting for a reply.
//
// A byte whose handling changes nothing on the surface (a letter written over the same letter,
// after the tick sent the cursor back to the top) has no frame to show it: it is counted under
// "unchanged" and left out of the figures.
//
// Two runs: "isolated" bytes (a pause of 20 to 60 ms before each, so every byte finds the loop
// asleep) and a "stream" paced at 960 bytes/s, the receiver's 9600 bit/s, where the host's frame
// pacing (at most about 60 frames a second) adds up to one frame interval.
//
// Run: bench/latency [--build DIR] [--isolated N] [--stream N]   (starts a private Xvfb)
//  or: DISPLAY=:N build/bin/latency_bench [--isolated N] [--stream N]
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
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
#include <memory>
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
#include "link/serial_link.h"
#include "link/settings.h"
#include "runtime/main_loop.h"
#include "runtime/periodic_tick.h"
#include "runtime/stop_signals.h"
#include "tessel/tessel.h"
#include "tests/support/fakes.h"
#include "window/sdl_host.h"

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
// Bytes whose handling changed nothing on the surface (a letter written over the same letter):
// no frame shows them, and they are left out of the figures.
std::unique_ptr<std::atomic<bool>[]> unchangedByte;
std::size_t byteCount = 0;

}  // namespace

namespace {

// A part of a frame went to the X server: when, and how many bytes the loop had taken by then.
void NoteFrame(Display* display, std::size_t taken) {
  XFlush(display);  // the frame's parts leave with this flush or the host's own right after
  {
    std::lock_guard lock(framesMutex);
    frames.push_back({Clock::now(), taken});
  }
  framePresented.notify_all();
}

template <typename Function>
Function Real(const char* name) {
  auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  if (real == nullptr) {
    std::fprintf(stderr, "latency_bench: the real %s is missing\n", name);
    std::abort();
  }
  return real;
}

}  // namespace

// Linked ahead of libX11 and libXext, so the window's frames come through here (one call per
// part sent; in shared memory where the server allows it, else in the request).
extern "C" Bool XShmPutImage(Display* display, Drawable drawable, GC gc, XImage* image, int fromX,
                             int fromY, int toX, int toY, unsigned width, unsigned height,
                             Bool sendEvent) {
  using Put =
      Bool (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned, Bool);
  static const auto real = Real<Put>("XShmPutImage");
  const std::size_t taken = bytesTaken.load(std::memory_order_acquire);
  const Bool result =
      real(display, drawable, gc, image, fromX, fromY, toX, toY, width, height, sendEvent);
  NoteFrame(display, taken);
  return result;
}

extern "C" int XPutImage(Display* display, Drawable drawable, GC gc, XImage* image, int fromX,
                         int fromY, int toX, int toY, unsigned width, unsigned height) {
  using Put = int (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned);
  static const auto real = Real<Put>("XPutImage");
  const std::size_t taken = bytesTaken.load(std::memory_order_acquire);
  const int result = real(display, drawable, gc, image, fromX, fromY, toX, toY, width, height);
  NoteFrame(display, taken);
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

struct Shown {
  enum class Kind { kInFrame, kNothingToShow, kMissed } kind;
  Clock::time_point at{};
};

// The first frame presented after the loop took byte number `index` (0-based, counted over the
// whole run); kMissed when none came within the timeout.
Shown FrameShowing(std::size_t index, Clock::time_point deadline) {
  std::unique_lock lock(framesMutex);
  for (;;) {
    if (index < byteCount && unchangedByte[index].load()) return {Shown::Kind::kNothingToShow};
    auto it = std::find_if(frames.begin(), frames.end(),
                           [index](const Frame& f) { return f.bytesTaken > index; });
    if (it != frames.end()) return {Shown::Kind::kInFrame, it->at};
    if (framePresented.wait_until(lock, deadline) == std::cv_status::timeout) {
      return {Shown::Kind::kMissed};
    }
  }
}

struct Run {
  std::string name;
  std::vector<double> latenciesMs;
  std::size_t missed = 0;
  std::size_t unchanged = 0;

  void Count(const Shown& shown, Clock::time_point written) {
    switch (shown.kind) {
      case Shown::Kind::kInFrame:
        latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(shown.at - written).count());
        break;
      case Shown::Kind::kNothingToShow:
        ++unchanged;
        break;
      case Shown::Kind::kMissed:
        ++missed;
        break;
    }
  }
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
  std::printf("%-9s %6zu %10.2f %10.2f %10.2f %8zu %10zu\n", run.name.c_str(), v.size(),
              Percentile(v, 0.5), Percentile(v, 0.9),
              v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()), run.missed, run.unchanged);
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
    isolated.Count(FrameShowing(index, written + kFrameTimeout), written);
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
    stream.Count(FrameShowing(first + i, Clock::now() + kFrameTimeout), writtenAt[i]);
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
  byteCount = isolatedCount + streamCount;
  unchangedByte = std::make_unique<std::atomic<bool>[]>(byteCount);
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
    PeriodicTick tick;
    LoopDeadlines deadlines;
    deadlines.Add(tick);
    testing::FakeSettings settings({"1", "9600", 1.0f, ""});
    Tessel tessel({surface, settings, link, tick});
    try {
      StartTessel(tessel);
      std::thread writer([&] {
        Measure(pty.master, isolatedCount, streamCount, isolated, stream);
        kill(getpid(), SIGTERM);
        host.Wake();
      });
      RunMainLoop(
          [&tessel, &surface] {
            const std::size_t taken = bytesTaken.load();
            const std::uint64_t version = surface.Version();
            const PassOutcome outcome = RunTesselPass(tessel);
            if (bytesTaken.load() != taken && surface.Version() == version && taken < byteCount) {
              {
                std::lock_guard lock(framesMutex);
                unchangedByte[taken].store(true);
              }
              framePresented.notify_all();
            }
            return outcome;
          },
          host, stop, deadlines);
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
  std::printf("%-9s %6s %10s %10s %10s %8s %10s\n", "run", "bytes", "median", "p90", "max",
              "missed", "unchanged");
  Print(isolated);
  Print(stream);
  return 0;
}
