// The SDL window behind DisplayHost and LoopHost: presents what changed on the surface (at most
// about 60 frames a second; the frame itself is window_frame.cpp's), turns window keys into key
// texts, sounds the bell when there is an audio device, and sleeps the main loop until a wake, a
// window event or a due frame.
#include "window/sdl_host.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <numbers>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/fatal_error.h"
#include "host/console.h"
#include "host/frame_slots.h"
#include "window/bell_pacer.h"
#include "window/window_frame.h"

namespace monitor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFrameInterval = std::chrono::milliseconds(16);  // about 60 frames a second

// The bell: a short, soft tone, faded in and out so that it does not click.
constexpr int kToneSampleRate = 22050;
constexpr double kToneHertz = 880.0;
constexpr int kToneSamples = kToneSampleRate * 150 / 1000;
constexpr int kToneFadeSamples = kToneSampleRate * 10 / 1000;
constexpr double kToneAmplitude = 6000.0;
constexpr auto kToneDuration = std::chrono::milliseconds(1000 * kToneSamples / kToneSampleRate);
// At most one ring in this time however many BEL bytes come: a noisy line can send hundreds.
constexpr auto kBellPeriod = std::chrono::milliseconds(250);
// The device stays open (paused) this long after the last tone, so a run of bells opens it once,
// and is closed after, so no audio thread runs while the bell is quiet.
constexpr auto kAudioCloseDelay = std::chrono::seconds(2);
// How long a look at the X connection that found no input stands for the next one: the loop looks
// at the keyboard after every pass that drained the bytes, and a key waits at most this long.
constexpr auto kConnectionQuietFor = std::chrono::milliseconds(1);
// The longest sleep in SDL's own event wait: ten looks a second cost next to nothing.
constexpr auto kLongestIdleWait = std::chrono::milliseconds(100);

bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

std::string Quoted(const char* variable) {
  const char* value = std::getenv(variable);
  return std::string(variable) + "=\"" + (value != nullptr ? value : "") + "\"";
}

// The video drivers to try when the user named none: only those of a display the environment
// names, so that SDL never falls back on its invisible offscreen or dummy driver by itself.
// Throws NoGraphicalDisplay when the environment names none.
std::string DisplayDrivers() {
  std::string drivers;
  if (Named("DISPLAY")) drivers = "x11";
  if (Named("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
  if (drivers.empty()) throw NoGraphicalDisplay("no graphical display (DISPLAY is not set)");
  return drivers;
}

// What the environment names, for the reason of a failed start.
std::string NamedDisplays() {
  if (Named("SDL_VIDEODRIVER")) return Quoted("SDL_VIDEODRIVER");
  std::string named;
  if (Named("DISPLAY")) named = Quoted("DISPLAY");
  if (Named("WAYLAND_DISPLAY")) named += (named.empty() ? "" : ", ") + Quoted("WAYLAND_DISPLAY");
  return named;
}

// The X connection or the window went away under the program: the server ended, the client was
// killed (xdotool windowkill, xkill) or another client destroyed the window. Xlib's own handlers
// would print a message and exit(1) half-way; these only note it, and the host then ends the
// program as a closed window does (the port's settings put back, the log written out).
std::atomic<bool> displayLost{false};

int NoteLostConnection(Display*) {
  displayLost.store(true);
  return 0;
}

// Returning lets Xlib go back to its caller with the connection marked dead instead of exiting.
void KeepRunningAfterLostConnection(Display*, void*) {
  displayLost.store(true);
}

int NoteLostWindow(Display*, XErrorEvent* error) {
  // Any other protocol error is let pass: a monitor that runs for weeks does not end for it.
  if (error->error_code == BadWindow || error->error_code == BadDrawable) displayLost.store(true);
  return 0;
}

// ALSA's library writes its complaints to standard error when there is no sound device ("ALSA
// lib confmisc.c:855:(parse_card) cannot find card '0'" and seven lines more): SDL loads it at
// the first bell, and a bell that cannot sound must stay silent on the user's terminal too. The
// same library loaded here first shares its one error handler with SDL's, so a handler that says
// nothing is set before SDL ever loads it. Without the library there is nothing to silence.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  static const bool silenced = [] {
    void* alsa = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (alsa == nullptr) return false;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler"));
    if (set == nullptr) return false;
    set(SilentAlsaError);
    return true;  // the library stays loaded, so the handler stays set
  }();
  (void)silenced;
}

std::uint32_t WakeEventType() {
  static const std::uint32_t type = SDL_RegisterEvents(1);
  return type;
}

const std::vector<std::int16_t>& ToneSamples() {
  static const std::vector<std::int16_t> samples = [] {
    std::vector<std::int16_t> tone(kToneSamples);
    for (int i = 0; i < kToneSamples; ++i) {
      double fade = std::min({1.0, static_cast<double>(i) / kToneFadeSamples,
                              static_cast<double>(kToneSamples - i) / kToneFadeSamples});
      double value = kToneAmplitude * fade *
                     std::sin(2.0 * std::numbers::pi * kToneHertz * i / kToneSampleRate);
      // |value| <= kToneAmplitude, well inside the sample range.
      tone[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(value));
    }
    return tone;
  }();
  return samples;
}

// The bell's own thread opens the audio device, queues the tone, and closes the device again after
// a quiet while: a BEL costs the main loop an atomic flag, or a lock and a notify when it is the
// first since the last ring, never the device's opening (tens of milliseconds with some drivers).
class BellPlayer {
 public:
  ~BellPlayer() { Stop(); }

  // Main thread.
  void Ring() {
    if (unavailable_.load(std::memory_order_relaxed)) return;
    if (asked_.exchange(true, std::memory_order_acq_rel)) return;  // the ring already asked for
    {
      std::lock_guard lock(mutex_);
      pacer_.Bel(Clock::now());
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
          unavailable_.store(true, std::memory_order_relaxed);  // the bell never fails the program
          return;
        }
      }
    }
    changed_.notify_one();
  }

  // Main thread: the device closed and the thread ended, before SDL is shut down.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
    stopping_ = false;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    Clock::time_point closeAt{};
    while (!stopping_) {
      auto until = pacer_.NextRing();
      if (device_ != 0 && (!until || closeAt < *until)) until = closeAt;
      if (until) {
        changed_.wait_until(lock, *until);
      } else {
        changed_.wait(lock);
      }
      if (stopping_) break;
      const auto now = Clock::now();
      if (pacer_.TakeRing(now)) {
        asked_.store(false, std::memory_order_release);
        lock.unlock();
        const bool sounded = Sound();
        lock.lock();
        if (!sounded) {
          unavailable_.store(true, std::memory_order_relaxed);
          break;
        }
        closeAt = now + kToneDuration + kAudioCloseDelay;
      } else if (device_ != 0 && now >= closeAt) {
        lock.unlock();
        CloseDevice();
        lock.lock();
      }
    }
    lock.unlock();
    CloseDevice();
  }

  // Bell thread. False when there is no audio device.
  bool Sound() {
    if (device_ == 0 && !OpenDevice()) return false;
    const auto& tone = ToneSamples();
    const auto toneBytes = static_cast<std::uint32_t>(tone.size() * sizeof(std::int16_t));
    SDL_ClearQueuedAudio(device_);
    SDL_QueueAudio(device_, tone.data(), toneBytes);
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  // Bell thread. Tried once per run: a missing device does not come back by itself.
  bool OpenDevice() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec wanted{};
    wanted.freq = kToneSampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 512;
    SDL_AudioSpec obtained{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    return true;
  }

  void CloseDevice() {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_ = 0;
  }

  std::atomic<bool> asked_{false};
  std::atomic<bool> unavailable_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  BellPacer pacer_{kBellPeriod};
  bool stopping_ = false;
  std::thread thread_;
  SDL_AudioDeviceID device_ = 0;  // bell thread only
};

// One key text per UTF-8 character of a text-input event.
void SplitCharacters(const char* text, std::deque<std::string>& keys) {
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t length = 1;
    auto lead = static_cast<unsigned char>(rest[0]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    length = std::min(length, rest.size());
    keys.emplace_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }
}

}  // namespace

struct SdlHost::Impl {
  // On X11 the loop sleeps in poll() on the display connection and on this eventfd, which Wake
  // writes: a wake then costs one write, no round trip through the X server, and none is lost.
  // Elsewhere (Wayland, the console) it sleeps in SDL's event wait, woken by a pushed event.
  int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int displayFd = -1;
  std::atomic<bool> wakeThroughFd{false};

  // Wake may run on any thread; this guards the window's existence against Open and Close.
  std::mutex wakeMutex;
  bool eventsReady = false;
  std::atomic<bool> wakeQueued{false};  // one wake event in the queue is enough

  SDL_Window* window = nullptr;
  Display* x11 = nullptr;  // the X connection, when the window is on X11
  // Until then the connection need not be asked for input again: it was just found quiet.
  Clock::time_point connectionQuietUntil{};
  std::unique_ptr<WindowFrame> frame;

  // Main thread only from here on.
  bool open = false;
  bool woken = false;  // a wake event was taken (perhaps by ReadKey) since Idle last returned
  bool redrawNeeded = false;
  bool presentedOnce = false;
  std::uint64_t presentedVersion = 0;
  Clock::time_point lastPresent{};
  FrameSlots frameSlots{kFrameInterval};
  std::deque<std::string> keys;
  bool closeQueued = false;

  BellPlayer bell;

  void Destroy() {
    {
      std::lock_guard lock(wakeMutex);
      eventsReady = false;
    }
    wakeThroughFd.store(false, std::memory_order_release);
    displayFd = -1;
    bell.Stop();
    // Over a lost connection SDL would wait for the server's answers for ever; the process is
    // about to end, which frees all of it anyway.
    if (!displayLost.load()) {
      CloseFrame();
      if (window != nullptr) SDL_DestroyWindow(window);
      if (open) SDL_Quit();
    } else if (frame != nullptr) {
      frame->Abandon();
      CloseFrame();
    }
    x11 = nullptr;
    window = nullptr;
    open = false;
  }

  void QueueKey(std::string key) { keys.push_back(std::move(key)); }

  void Handle(const SDL_Event& event) {
    if (event.type == WakeEventType()) {
      wakeQueued.store(false, std::memory_order_release);
      woken = true;
      return;
    }
    switch (event.type) {
      case SDL_QUIT:
        QueueClose();
        break;
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            QueueClose();
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESIZED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_MAXIMIZED:
            redrawNeeded = true;
            break;
          default:
            break;
        }
        break;
      case SDL_KEYDOWN:
        switch (event.key.keysym.sym) {
          case SDLK_ESCAPE:
            QueueKey(std::string(kEscapeKey));
            break;
          case SDLK_RETURN:
          case SDLK_KP_ENTER:
            QueueKey("\r");
            break;
          case SDLK_BACKSPACE:
            QueueKey("\x08");
            break;
          case SDLK_TAB:
            QueueKey("\t");
            break;
          default:
            break;  // printable keys come as text input; the rest have no character
        }
        break;
      case SDL_TEXTINPUT:
        SplitCharacters(event.text.text, keys);
        break;
      case SDL_SYSWMEVENT:
        TakeWindowManagerEvent(*event.syswm.msg);
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        redrawNeeded = true;
        break;
      default:
        break;
    }
  }

  // The X server says how much of the window is visible; a scroll is copied on the server only
  // while all of it is.
  void TakeWindowManagerEvent(const SDL_SysWMmsg& message) {
    if (message.subsystem != SDL_SYSWM_X11 || frame == nullptr) return;
    const XEvent& x = message.msg.x11.event;
    if (x.type == VisibilityNotify)
      frame->SetUnobscured(x.xvisibility.state == VisibilityUnobscured);
  }

  // Closing the window ends the program as ESC does; one ESC for both of SDL's close events.
  void QueueClose() {
    if (closeQueued) return;
    closeQueued = true;
    QueueKey(std::string(kEscapeKey));
  }

  void PumpEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event) == 1)
      Handle(event);
    if (displayLost.load()) {
      displayFd = -1;  // a dead connection is always readable: poll it no more
      QueueClose();
    }
  }

  bool Changed(const DisplaySurface* surface) const {
    if (redrawNeeded) return true;
    return surface != nullptr && (!presentedOnce || surface->Version() != presentedVersion);
  }

  bool Due(Clock::time_point now) const { return frameSlots.Due(now); }
  // No frame for a while: the loop is kept busy, or does not run (the fatal error report).
  bool Stalled(Clock::time_point now) const { return now - lastPresent >= 2 * kFrameInterval; }

  bool OpenFrame() {
    frame = std::make_unique<WindowFrame>(window);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
      x11 = info.info.x11.display;
    }
    return frame->Ready();
  }

  // Whether taking SDL's events could find any. On X11 every pump reads the connection a few
  // times; asked first, a look at the keyboard that finds nothing costs one poll() instead.
  bool EventsMayBeWaiting() {
    if (x11 == nullptr || displayFd < 0) return true;
    if (XEventsQueued(x11, QueuedAlready) > 0) return true;
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return true;
    const auto now = Clock::now();
    if (now < connectionQuietUntil) return false;
    pollfd connection{displayFd, POLLIN, 0};
    if (::poll(&connection, 1, 0) > 0) return true;
    connectionQuietUntil = now + kConnectionQuietFor;
    return false;
  }

  void PumpEventsIfAny() {
    if (EventsMayBeWaiting()) PumpEvents();
  }

  void CloseFrame() { frame.reset(); }

  void Present(const DisplaySurface* surface) {
    if (displayLost.load()) return;  // nothing left to show it on
    lastPresent = Clock::now();
    frameSlots.Shown(lastPresent);
    if (frame != nullptr) frame->Present(surface, presentedVersion, redrawNeeded || !presentedOnce);
    if (surface != nullptr) {
      presentedVersion = surface->Version();
      presentedOnce = true;
    }
    redrawNeeded = false;
  }

  void PresentIfDue(const DisplaySurface* surface) {
    if (Changed(surface) && Due(Clock::now())) Present(surface);
  }

  // Sleeps in poll() on the display connection, the wake descriptor and the loop's watch (the
  // port). While the frame slots hold (a changed picture waits for its slot, or changes come
  // faster than slots), only the display is watched, until the next slot: bytes, ticks and wakes
  // that come meanwhile are taken then, just before the frame, so the loop wakes once a frame
  // however often bytes arrive, and the frame shows all of them.
  void SleepOnDisplay(const DisplaySurface* surface, Clock::time_point deadline, LoopWatch* watch) {
    const bool hold = frameSlots.HoldsUntilNextSlot(Changed(surface), Clock::now());
    pollfd fds[3] = {{displayFd, POLLIN, 0}, {hold ? -1 : wakeFd, POLLIN, 0}, {}};
    const auto [ready, tookInput] = PollWithWatch(
        watch, hold, fds, 3, IdleTimeoutMilliseconds(surface, Clock::now(), false, hold, deadline));
    if (tookInput) frameSlots.NoteInput(Clock::now());
    if (fds[0].revents == 0) connectionQuietUntil = Clock::now() + kConnectionQuietFor;
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t got = ::read(wakeFd, &count, sizeof count);
    }
    if (fds[0].revents != 0) PumpEvents();
    // A held frame waits for the pass that takes what came meanwhile; the next Idle shows it.
    if (!hold) PresentIfDue(surface);
  }

  void Bell() {
    if (open) bell.Ring();
  }

  // Milliseconds until the next thing Idle must do by itself (a frame, the loop's deadline), or
  // -1 for nothing; rounded up, so the loop wakes at or after its deadline and never early. In
  // SDL's own event wait (wakeBounded) it is never endless: a wake pushed from another thread
  // just as SDL goes to sleep can be left unseen in its queue, and the next look must come soon.
  int IdleTimeoutMilliseconds(const DisplaySurface* surface, Clock::time_point now,
                              bool wakeBounded, bool hold, Clock::time_point deadline) const {
    Clock::time_point until = deadline;
    if (wakeBounded) until = std::min(until, now + kLongestIdleWait);
    if (hold) {
      until = std::min(until, frameSlots.NextSlot(now));
    } else if (Changed(surface)) {
      until = std::min(until, frameSlots.NextDue());
    }
    if (until == Clock::time_point::max()) return -1;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(wait, 1, std::numeric_limits<int>::max()));
  }
};

SdlHost::SdlHost(std::string windowTitle)
    : impl_(std::make_unique<Impl>()), title_(std::move(windowTitle)) {
  WakeEventType();
}

SdlHost::~SdlHost() {
  impl_->Destroy();
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

void SdlHost::Open() {
  Impl& impl = *impl_;
  if (impl.open) return;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the program watches its stop signals itself
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");  // a monitor that runs for weeks
  SilenceAlsa();
  // A driver the user names (offscreen and dummy included) is respected as it is.
  if (!Named("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, DisplayDrivers().c_str());
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    throw NoGraphicalDisplay("no graphical display (" + NamedDisplays() + ": " + SDL_GetError() +
                             ")");
  }
  impl.open = true;
  // Shown only once it asks the X server to say when it is obscured: the first word comes as it
  // is mapped.
  impl.window =
      SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                       kScreenWidth, kScreenHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (impl.window == nullptr) {
    std::string reason = SDL_GetError();
    impl.Destroy();
    throw NoGraphicalDisplay("no window on the display (" + NamedDisplays() + ": " + reason + ")");
  }
  if (!impl.OpenFrame()) {
    std::string reason = SDL_GetError();
    impl.Destroy();
    throw FatalError(message::kIllegalFunctionCall, "cannot draw in the window: " + reason);
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (impl.wakeFd >= 0 && SDL_GetWindowWMInfo(impl.window, &info) == SDL_TRUE &&
      info.subsystem == SDL_SYSWM_X11) {
    impl.displayFd = XConnectionNumber(info.info.x11.display);
    impl.wakeThroughFd.store(true, std::memory_order_release);
  }
  if (SDL_GetWindowWMInfo(impl.window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
    displayLost.store(false);
    XSetIOErrorHandler(NoteLostConnection);
    XSetIOErrorExitHandler(info.info.x11.display, KeepRunningAfterLostConnection, nullptr);
    XSetErrorHandler(NoteLostWindow);
  }
  if (impl.x11 != nullptr) {
    const ::Window xWindow = info.info.x11.window;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(impl.x11, xWindow, &attributes) != 0) {
      SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
      XSelectInput(impl.x11, xWindow, attributes.your_event_mask | VisibilityChangeMask);
    }
  }
  SDL_ShowWindow(impl.window);
  SDL_StartTextInput();
  impl.keys.clear();
  impl.closeQueued = false;
  impl.woken = false;
  impl.presentedOnce = false;
  impl.redrawNeeded = true;
  impl.lastPresent = Clock::time_point{};
  impl.frameSlots.Forget();
  impl.wakeQueued.store(false, std::memory_order_release);
  std::lock_guard lock(impl.wakeMutex);
  impl.eventsReady = true;
}

void SdlHost::Close(bool clearConsole) {
  impl_->Destroy();
  if (clearConsole) ClearConsole();
}

void SdlHost::ClearConsole() {
  monitor::ClearConsole();
}

std::string SdlHost::ReadKey() {
  Impl& impl = *impl_;
  if (impl.open) {
    impl.PumpEventsIfAny();
    // Also lets a picture drawn outside the main loop (the fatal error report) reach the window.
    // Inside it the loop presents, once all the bytes that came have been drawn: a frame here
    // would show a chunk's first byte and take the slot from the rest.
    if (impl.Changed(surface_) && impl.Stalled(Clock::now())) impl.Present(surface_);
  }
  if (impl.keys.empty()) return "";
  std::string key = std::move(impl.keys.front());
  impl.keys.pop_front();
  return key;
}

void SdlHost::Bell() {
  impl_->Bell();
}

void SdlHost::PresentNow() {
  Impl& impl = *impl_;
  if (impl.open && impl.Changed(surface_)) impl.Present(surface_);
}

bool SdlHost::LastFrameMovedRows() const {
  return impl_->frame != nullptr && impl_->frame->LastFrame().movedByCopy;
}

int SdlHost::LastFrameRowsDrawn() const {
  return impl_->frame != nullptr ? impl_->frame->LastFrame().rowsDrawn : 0;
}

void SdlHost::Wake() {
  Impl& impl = *impl_;
  if (impl.wakeThroughFd.load(std::memory_order_acquire)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written =
        ::write(impl.wakeFd, &one, sizeof one);  // full: awake anyway
    return;
  }
  if (impl.wakeQueued.exchange(true, std::memory_order_acq_rel)) return;
  std::lock_guard lock(impl.wakeMutex);
  if (!impl.eventsReady) {
    impl.wakeQueued.store(false, std::memory_order_release);
    return;
  }
  SDL_Event event{};
  event.type = WakeEventType();
  if (SDL_PushEvent(&event) != 1) impl.wakeQueued.store(false, std::memory_order_release);
}

void SdlHost::Idle(LoopClock::time_point deadline) {
  Impl& impl = *impl_;
  if (!impl.open) return;
  impl.PresentIfDue(surface_);
  if (impl.displayFd >= 0) {
    // Events that presenting read off the connection are in Xlib's queue, where poll() cannot
    // see them: take them first.
    impl.PumpEventsIfAny();
    if (!impl.woken && impl.keys.empty()) impl.SleepOnDisplay(surface_, deadline, watch_);
  } else if (!impl.woken && impl.keys.empty()) {
    int timeout = impl.IdleTimeoutMilliseconds(surface_, Clock::now(), true, false, deadline);
    SDL_Event event;
    int got = SDL_WaitEventTimeout(&event, timeout);
    if (got == 1) {
      impl.Handle(event);
      impl.PumpEvents();
    }
    impl.PresentIfDue(surface_);
  }
  impl.woken = false;
}

void SdlHost::AfterBusyPass() {
  Impl& impl = *impl_;
  // The version comparison comes first: a busy pass that drew nothing never reads the clock.
  if (!impl.open || surface_ == nullptr || surface_->Version() == impl.presentedVersion) return;
  // While bytes keep coming the frame waits for the pass that finds no more (Idle presents it),
  // unless that takes a whole frame longer: a burst that never pauses still shows.
  if (impl.Stalled(Clock::now())) impl.Present(surface_);
}

}  // namespace monitor
