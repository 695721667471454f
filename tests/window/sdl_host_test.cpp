// The SDL window against a real X server: a private Xvfb, screenshots of the window compared pixel
// by pixel with the surface seen through its palette, keys typed with xdotool, wakes from other
// threads. Also the frame conversion on its own.
#include "window/sdl_host.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "display/frame_conversion.h"
#include "tests/support/output_capture.h"

// Last, and without the macros that clash with GoogleTest's names.
#include <X11/Xlib.h>
#undef None
#undef Bool

namespace monitor {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(FrameConversion, SixBitLevelsSpanTheFullEightBitRange) {
  struct Case {
    std::uint8_t level;
    std::uint32_t shown;
  } cases[] = {{0, 0}, {1, 4}, {21, 85}, {32, 130}, {42, 170}, {53, 215}, {62, 251}, {63, 255}};
  for (const Case& c : cases)
    EXPECT_EQ(EightBitLevel(c.level), c.shown) << int{c.level};
}

TEST(FrameConversion, LooksUpEveryPixelAndKeepsToItsRows) {
  std::vector<std::uint8_t> indices(kScreenWidth * kScreenHeight);
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<std::uint8_t>(i % 16);
  indices[5] = 0xF3;  // only the low four bits are an attribute
  ArgbPalette palette{};
  for (std::uint32_t a = 0; a < 16; ++a)
    palette[a] = 0xFF000000u | a * 0x010101u;
  constexpr std::size_t kPitch = kScreenWidth + 3;  // the texture's rows may be padded
  constexpr std::uint32_t kUntouched = 0x12345678u;
  std::vector<std::uint32_t> out(kPitch * kScreenHeight, kUntouched);
  ConvertFrame(indices.data(), palette, out.data(), kPitch);
  for (int y = 0; y < kScreenHeight; ++y) {
    for (std::size_t x = 0; x < kPitch; ++x) {
      std::uint32_t got = out[static_cast<std::size_t>(y) * kPitch + x];
      std::uint32_t want =
          x < kScreenWidth ? palette[indices[static_cast<std::size_t>(y) * kScreenWidth + x] & 15]
                           : kUntouched;
      ASSERT_EQ(got, want) << x << "," << y;
    }
  }
}

// A surface that only records pixels, for the frame conversion tests.
struct NoHost : DisplayHost {
  void Open() override {}
  void Close(bool) override {}
  void ClearConsole() override {}
  std::string ReadKey() override { return ""; }
  void Bell() override {}
};

TEST(FrameConversion, ChangedRectsCoverWhatChangedSinceAVersion) {
  NoHost host;
  DisplaySurface s(host);
  s.OpenDisplay();
  std::uint64_t shown = s.Version();
  EXPECT_TRUE(ChangedRects(s, shown).empty());
  EXPECT_EQ(ChangedRects(s, 0), std::vector<PixelRect>{kWholePicture});  // the palette, at open

  s.MoveCursor(3, 10);
  s.WriteText("ab");  // columns 10..11 of row 3
  EXPECT_EQ(ChangedRects(s, shown), (std::vector<PixelRect>{{72, 32, 16, 16}}));

  s.MoveCursor(4, 2);
  s.WriteText("c");
  s.PutPixel(639, 479, 3);
  EXPECT_EQ(ChangedRects(s, shown),
            (std::vector<PixelRect>{{72, 32, 16, 16}, {8, 48, 8, 16}, {632, 464, 8, 16}}));

  shown = s.Version();
  s.MoveCursor(3, 10);
  s.WriteText("ab");  // the same glyphs in the same colour: nothing to show
  EXPECT_TRUE(ChangedRects(s, shown).empty());
  EXPECT_EQ(s.Version(), shown);

  shown = s.Version();
  s.SetPaletteEntry(5, 0x3F0000);
  EXPECT_EQ(ChangedRects(s, shown), std::vector<PixelRect>{kWholePicture});
}

TEST(FrameConversion, PlacementKeepsTheAspectRatioAndCentres) {
  struct Case {
    int width, height;
    PixelRect placed;
  } cases[] = {
      {640, 480, {0, 0, 640, 480}},    {1280, 960, {0, 0, 1280, 960}},
      {1000, 480, {180, 0, 640, 480}}, {640, 600, {0, 60, 640, 480}},
      {1001, 751, {0, 0, 1001, 750}},  {320, 240, {0, 0, 320, 240}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlacePicture(c.width, c.height), c.placed) << c.width << "x" << c.height;
  // Twice the size: each picture pixel is a 2x2 block.
  EXPECT_EQ(PlacedRect({0, 0, 1280, 960}, {8, 16, 8, 16}), (PixelRect{16, 32, 16, 32}));
}

// Drawing only the parts that changed leaves the window exactly as drawing the whole picture does,
// at any window size: the scaling is decided pixel by pixel, not per part.
TEST(FrameConversion, DrawingTheChangedPartsEqualsDrawingEverything) {
  ArgbPalette palette{};
  for (std::uint32_t a = 0; a < 16; ++a)
    palette[a] = 0xFF000000u | a * 0x0F0F0Fu;
  const std::pair<int, int> windows[] = {{640, 480}, {1280, 960}, {1001, 751},
                                         {700, 480}, {320, 240},  {643, 1000}};
  for (const auto& [width, height] : windows) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    NoHost host;
    DisplaySurface s(host);
    s.OpenDisplay();
    s.FillBox(0, 0, 639, 479, 6);
    for (int x = 0; x < kScreenWidth; x += 3)
      s.DrawLine(x, 0, x, 479, x % 16);
    const PixelRect placement = PlacePicture(width, height);
    std::vector<std::uint32_t> parts(static_cast<std::size_t>(width) * height, 0);
    ConvertRect(s.Pixels(), palette, placement, kWholePicture, parts.data(),
                static_cast<std::size_t>(width));

    const std::uint64_t shown = s.Version();
    s.MoveCursor(7, 33);
    s.WriteText("12.5 ns");
    s.PutPixel(1, 1, 9);
    s.FillBox(300, 301, 317, 302, 12);
    s.MoveCursor(29, 80);
    s.WriteText("xy");  // scrolls rows 1..29
    for (const PixelRect& part : ChangedRects(s, shown))
      ConvertRect(s.Pixels(), palette, placement, part, parts.data(),
                  static_cast<std::size_t>(width));

    std::vector<std::uint32_t> whole(parts.size(), 0);
    ConvertRect(s.Pixels(), palette, placement, kWholePicture, whole.data(),
                static_cast<std::size_t>(width));
    ASSERT_EQ(parts, whole);
    // Nothing is drawn outside the placement; inside it every pixel is drawn.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool inside = x >= placement.x && x < placement.x + placement.width &&
                            y >= placement.y && y < placement.y + placement.height;
        ASSERT_EQ(whole[static_cast<std::size_t>(y) * width + x] != 0, inside) << x << "," << y;
      }
    }
  }
}

TEST(SdlHostWithoutDisplay, OpenFailsWithNoGraphicalDisplayAndSaysWhy) {
  struct Case {
    const char* display;  // nullptr: unset
    const char* waylandDisplay;
    const char* videoDriver;
    const char* detailStart;
  } cases[] = {
      // Never SDL's invisible drivers by themselves.
      {nullptr, nullptr, nullptr, "no graphical display (DISPLAY is not set)"},
      {"", "", nullptr, "no graphical display (DISPLAY is not set)"},
      {":4093", nullptr, nullptr, "no graphical display (DISPLAY=\":4093\": "},  // no server
      {":4093", nullptr, "x11", "no graphical display (SDL_VIDEODRIVER=\"x11\": "},
  };
  for (const Case& c : cases) {
    auto set = [](const char* name, const char* value) {
      if (value == nullptr) {
        unsetenv(name);
      } else {
        setenv(name, value, 1);
      }
    };
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", c.waylandDisplay);
    set("SDL_VIDEODRIVER", c.videoDriver);
    SdlHost host("Nowhere");
    host.Wake();  // before a window exists: harmless
    try {
      host.Open();
      ADD_FAILURE() << "opened without a display server: " << c.detailStart;
    } catch (const NoGraphicalDisplay& error) {
      EXPECT_EQ(error.Message(), message::kIllegalFunctionCall);
      EXPECT_EQ(error.Detail().rfind(c.detailStart, 0), 0u) << error.Detail();
    }
    host.Wake();
    EXPECT_EQ(host.ReadKey(), "");
  }
}

// Where SDL's window surface carries the frames (Wayland, the console; here SDL's dummy driver,
// which needs no server): after full and partial frames it holds exactly the surface.
TEST(SdlHostWithoutServer, FramesReachTheWindowSurfaceExactly) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  constexpr const char* kTitle = "DummyDriverFrames";
  SdlHost host(kTitle);
  DisplaySurface surface(host);
  host.AttachSurface(&surface);
  try {
    surface.OpenDisplay();
  } catch (const FatalError&) {
    GTEST_SKIP() << "SDL has no dummy video driver here";
  }
  SDL_Window* window = nullptr;
  for (Uint32 id = 1; id < 1000 && window == nullptr; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (w != nullptr && std::string(SDL_GetWindowTitle(w)) == kTitle) window = w;
  }
  ASSERT_NE(window, nullptr);
  auto wrong = [&] {
    SDL_Surface* shown = SDL_GetWindowSurface(window);
    if (shown == nullptr || shown->w != kScreenWidth || shown->h != kScreenHeight) return -1;
    const ArgbPalette argb = ArgbPaletteOf(surface);
    int count = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
      const auto* row = reinterpret_cast<const std::uint8_t*>(shown->pixels) + y * shown->pitch;
      for (int x = 0; x < kScreenWidth; ++x) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, row + x * shown->format->BytesPerPixel, sizeof pixel);
        Uint8 r = 0, g = 0, b = 0;
        SDL_GetRGB(pixel, shown->format, &r, &g, &b);
        const std::uint32_t want = argb[surface.Pixel(x, y)];
        count += r != ((want >> 16) & 0xFF) || g != ((want >> 8) & 0xFF) || b != (want & 0xFF);
      }
    }
    return count;
  };
  surface.FillBox(0, 0, 639, 479, 3);
  surface.WriteText("first frame");
  host.PresentNow();
  EXPECT_EQ(wrong(), 0);
  surface.MoveCursor(15, 40);
  surface.SetTextColour(12);
  surface.WriteText("+12.5 ns");
  surface.PutPixel(0, 479, 9);
  host.PresentNow();
  EXPECT_EQ(wrong(), 0);
  surface.SetPaletteEntry(3, 0x000030);
  host.PresentNow();
  EXPECT_EQ(wrong(), 0);
  // Scrolls move the picture's own pixels here, and send them.
  for (const char* lines : {"\r\nmoved once", "\r\nand\r\ntwice"}) {
    surface.MoveCursor(29, 1);
    surface.WriteText(lines);
    host.PresentNow();
    EXPECT_TRUE(host.LastFrameMovedRows()) << lines;
    EXPECT_EQ(wrong(), 0) << lines;
  }
  surface.CloseDisplay(false);
}

// A flood of BELs, as a noisy line sends them: the bell's own thread opens the audio device (here
// SDL's dummy one) and closes it again after a quiet while; the loop never waits for either.
TEST(SdlHostWithoutServer, BellsOpenTheAudioDeviceAwayFromTheLoopAndCloseItWhenQuiet) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SdlHost host("DummyDriverBells");
  DisplaySurface surface(host);
  host.AttachSurface(&surface);
  try {
    surface.OpenDisplay();
  } catch (const FatalError&) {
    GTEST_SKIP() << "SDL has no dummy video driver here";
  }
  auto waitFor = [](bool audioOpen) {
    for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
      if ((SDL_WasInit(SDL_INIT_AUDIO) != 0) == audioOpen) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  };
  for (int i = 0; i < 500; ++i)
    surface.WriteText("\a");
  EXPECT_TRUE(waitFor(true));
  EXPECT_TRUE(waitFor(false));
  surface.WriteText("\a");  // and again after it closed
  EXPECT_TRUE(waitFor(true));
  surface.CloseDisplay(false);  // with the device open: closed with the window
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  unsetenv("SDL_AUDIODRIVER");
}

std::string OutputOf(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, got);
  pclose(pipe);
  return out;
}

// One Xvfb for the suite, on a display number nobody uses, stopped by its pid.
class SdlHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (OutputOf("command -v Xvfb xdotool import").empty()) return;
    // Xvfb picks a free display itself and writes its number to the pipe: a number chosen from
    // outside races with other tests starting at the same moment.
    int numberPipe[2];
    if (pipe(numberPipe) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      close(numberPipe[0]);
      const int devNull = open("/dev/null", O_WRONLY);
      if (devNull >= 0) {
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
      }
      const std::string fd = std::to_string(numberPipe[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(numberPipe[1]);
    std::string number;
    char c = 0;
    while (read(numberPipe[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(numberPipe[0]);
    if (pid > 0 && !number.empty()) {
      xvfb_ = pid;
      display_ = ":" + number;
    } else if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

  static void TearDownTestSuite() {
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
      xvfb_ = 0;
    }
  }

  void SetUp() override {
    if (xvfb_ <= 0) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is missing";
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    host_.AttachSurface(&surface_);
    surface_.OpenDisplay();
  }

  void TearDown() override {
    if (surface_.IsOpen()) surface_.CloseDisplay(false);
  }

  // Lets the window take its events and show what is due: a wake makes sure Idle returns.
  void Settle() {
    for (int i = 0; i < 5; ++i) {
      host_.Wake();
      host_.Idle();
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  std::string WindowId() {
    std::string id = OutputOf("xdotool search --name '^" + std::string(kTitle) + "$' 2>/dev/null");
    return id.substr(0, id.find('\n'));
  }

  struct Shot {
    int width = 0, height = 0;
    std::string rgb;
    std::uint32_t At(int x, int y) const {
      std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
      return 0xFF000000u | static_cast<std::uint8_t>(rgb[i]) << 16 |
             static_cast<std::uint8_t>(rgb[i + 1]) << 8 | static_cast<std::uint8_t>(rgb[i + 2]);
    }
  };

  Shot Screenshot(int width, int height) {
    Shot shot{width, height,
              OutputOf("import -window " + WindowId() + " -depth 8 rgb:- 2>/dev/null")};
    if (shot.rgb.size() != static_cast<std::size_t>(width) * height * 3) shot.width = 0;
    return shot;
  }

  // Pixels of the window (scaled by scale) that differ from the surface seen through its palette.
  int Mismatches(const Shot& shot, int scale) {
    if (shot.width != kScreenWidth * scale) return -1;
    ArgbPalette palette = ArgbPaletteOf(surface_);
    int wrong = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x)
        wrong += shot.At(x, y) != palette[surface_.Pixel(x / scale, y / scale)];
    return wrong;
  }

  // The X server draws on its own time: look again for a while before calling it wrong.
  int MismatchesOnceSettled(int scale) {
    int wrong = -1;
    for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
      Settle();
      wrong = Mismatches(Screenshot(kScreenWidth * scale, kScreenHeight * scale), scale);
      if (wrong == 0) break;
    }
    return wrong;
  }

  static constexpr std::string_view kTitle = "SdlHostTestWindow";
  static inline pid_t xvfb_ = 0;
  static inline std::string display_;
  SdlHost host_{std::string(kTitle)};
  DisplaySurface surface_{host_};
};

TEST_F(SdlHostTest, ShowsTheSurfaceThroughThePaletteAndFollowsPaletteChanges) {
  surface_.SetTextColour(12);
  surface_.WriteText("Quillet 1PPS +12.5 ns");
  surface_.FillBox(100, 200, 300, 260, 12);
  for (int a = 0; a < kAttributeCount; ++a)
    surface_.FillBox(8 * a, 400, 8 * a + 7, 407, a);
  surface_.PutPixel(639, 479, 14);
  EXPECT_EQ(MismatchesOnceSettled(1), 0);
  Shot shot = Screenshot(kScreenWidth, kScreenHeight);
  ASSERT_EQ(shot.width, kScreenWidth);
  EXPECT_EQ(shot.At(150, 230), 0xFFFF5555u);  // default attribute 12 is (63, 21, 21)

  // Only the palette entry changes; no pixel is drawn again, yet the window shows the new colour.
  surface_.SetPaletteEntry(12, 65536 * 63 + 256 * 40 + 0);
  EXPECT_EQ(MismatchesOnceSettled(1), 0);
  EXPECT_EQ(Screenshot(kScreenWidth, kScreenHeight).At(150, 230), 0xFF00A2FFu);

  // A window twice the size shows every surface pixel as a 2x2 block.
  // Moved to the corner first, so that all of it lies on the screen that the screenshot reads.
  const std::string id = WindowId();
  ASSERT_EQ(system(("xdotool windowmove " + id + " 0 0 windowsize " + id + " 1280 960").c_str()),
            0);
  EXPECT_EQ(MismatchesOnceSettled(2), 0);
}

// After the first frame only what changed is drawn and sent to the window: the window still shows
// exactly the surface, at 1:1 and scaled, and after a palette change.
TEST_F(SdlHostTest, FramesOfSmallChangesShowExactlyTheSurface) {
  surface_.FillBox(0, 0, 639, 479, 1);
  surface_.SetTextColour(14);
  for (int row = 1; row <= 29; ++row)
    surface_.WriteText("Tracking: 9 ____   PRN  El  Az  SS   " + std::to_string(row) + "\r");
  ASSERT_EQ(MismatchesOnceSettled(1), 0);

  surface_.MoveCursor(12, 15);
  surface_.WriteText("8");  // one cell
  host_.PresentNow();
  EXPECT_EQ(Mismatches(Screenshot(kScreenWidth, kScreenHeight), 1), 0);
  surface_.PutPixel(639, 479, 12);
  surface_.MoveCursor(3, 1);
  surface_.WriteText("\r\r");  // rows 3 and 4 keep their text; nothing to draw there
  surface_.MoveCursor(29, 75);
  surface_.WriteText("scpi > ");  // to the end of row 29, then a scroll of rows 1..29
  EXPECT_EQ(MismatchesOnceSettled(1), 0);
  surface_.SetPaletteEntry(14, 0x003F00);
  EXPECT_EQ(MismatchesOnceSettled(1), 0);

  const std::string id = WindowId();
  ASSERT_EQ(system(("xdotool windowmove " + id + " 0 0 windowsize " + id + " 1280 960").c_str()),
            0);
  ASSERT_EQ(MismatchesOnceSettled(2), 0);
  surface_.MoveCursor(20, 40);
  surface_.WriteText("+12.5 ns");
  EXPECT_EQ(MismatchesOnceSettled(2), 0);

  // At a size that is no whole multiple, a frame of a small change equals a full redraw.
  ASSERT_EQ(system(("xdotool windowsize " + id + " 1001 751").c_str()), 0);
  Shot before;
  for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
    Settle();
    before = Screenshot(1001, 751);
    if (before.width == 1001) break;
  }
  ASSERT_EQ(before.width, 1001);
  surface_.MoveCursor(7, 7);
  surface_.WriteText("Not Tracking: 2");
  Settle();
  const Shot partial = Screenshot(1001, 751);
  SDL_Event expose{};
  expose.type = SDL_WINDOWEVENT;
  expose.window.event = SDL_WINDOWEVENT_EXPOSED;
  ASSERT_EQ(SDL_PushEvent(&expose), 1);
  Settle();
  const Shot full = Screenshot(1001, 751);
  ASSERT_EQ(partial.width, 1001);
  EXPECT_NE(partial.rgb, before.rgb);
  EXPECT_EQ(partial.rgb, full.rgb);
}

// A scroll moves what the window shows and draws only the rows that then differ: the window still
// shows exactly the surface, with changes before and after the scroll in the same frame, several
// scrolls at once, and at twice the size.
TEST_F(SdlHostTest, AScrollMovesTheShownRowsAndDrawsOnlyTheNewOnes) {
  surface_.SetTextColour(14);
  for (int row = 1; row <= 29; ++row)
    surface_.WriteText("line " + std::to_string(row) + " PRN  El  Az  SS\r");
  surface_.WriteText("30");
  ASSERT_EQ(MismatchesOnceSettled(1), 0);

  struct Step {
    std::string text;  // written at the cursor on row 29; a CR ends the line
    int rows;          // the rows it wrote or left: the most the frame draws besides X and Y
  } steps[] = {
      {"tail\rnext", 2},  // one scroll
      {"\ra\rb\rc", 4},   // three scrolls in one frame
  };
  for (const Step& step : steps) {
    surface_.MoveCursor(5, 1);
    surface_.WriteText("X");  // before the scroll: moves up with its row
    surface_.MoveCursor(29, 5);
    surface_.WriteText(step.text);
    surface_.MoveCursor(10, 3);
    surface_.WriteText("Y");  // after it
    host_.PresentNow();
    EXPECT_TRUE(host_.LastFrameMovedRows()) << step.text;
    EXPECT_LE(host_.LastFrameRowsDrawn(), step.rows + 2) << step.text;
    EXPECT_EQ(MismatchesOnceSettled(1), 0) << step.text;
  }

  const std::string id = WindowId();
  ASSERT_EQ(system(("xdotool windowmove " + id + " 0 0 windowsize " + id + " 1280 960").c_str()),
            0);
  ASSERT_EQ(MismatchesOnceSettled(2), 0);
  surface_.MoveCursor(29, 1);
  surface_.WriteText("scaled\rrow");
  host_.PresentNow();
  EXPECT_TRUE(host_.LastFrameMovedRows());
  EXPECT_EQ(MismatchesOnceSettled(2), 0);
}

// While another window covers part of it the server cannot copy what is hidden: a scroll then
// moves the picture's own pixels and sends them, and what stays visible is still exactly the
// surface, also after the copies made before it was covered.
TEST_F(SdlHostTest, AScrollWhilePartlyCoveredStillShowsTheSurface) {
  surface_.SetTextColour(10);
  for (int row = 1; row <= 29; ++row)
    surface_.WriteText("covered " + std::to_string(row) + " PRN  El  Az  SS\r");
  const std::string id = WindowId();
  ASSERT_EQ(system(("xdotool windowmove " + id + " 0 0").c_str()), 0);
  ASSERT_EQ(MismatchesOnceSettled(1), 0);
  surface_.WriteText("copied\r");
  host_.PresentNow();  // copied on the server, the picture here left as it was
  ASSERT_EQ(MismatchesOnceSettled(1), 0);

  Display* other = XOpenDisplay(display_.c_str());
  ASSERT_NE(other, nullptr);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const ::Window cover =
      XCreateWindow(other, DefaultRootWindow(other), 0, 400, 640, 200, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(other, cover);
  XSync(other, False);
  Settle();
  for (const char* lines : {"one\r", "two\rthree\r"}) {
    surface_.WriteText(lines);
    host_.PresentNow();
    Settle();
    const Shot shot = Screenshot(kScreenWidth, kScreenHeight);
    ASSERT_EQ(shot.width, kScreenWidth);
    const ArgbPalette palette = ArgbPaletteOf(surface_);
    int wrong = 0;
    for (int y = 0; y < 400; ++y)  // what the cover leaves visible
      for (int x = 0; x < kScreenWidth; ++x)
        wrong += shot.At(x, y) != palette[surface_.Pixel(x, y)];
    EXPECT_EQ(wrong, 0) << lines;
  }
  XDestroyWindow(other, cover);
  XCloseDisplay(other);
  EXPECT_EQ(MismatchesOnceSettled(1), 0);
}

// Wakes the host every 100 ms while a test waits for something from outside, so that a lost event
// fails the test instead of hanging it.
class Waker {
 public:
  explicit Waker(LoopHost& host)
      : thread_([this, &host] {
          while (!done_) {
            host.Wake();
            std::this_thread::sleep_for(milliseconds(100));
          }
        }) {}
  ~Waker() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(SdlHostTest, KeysTypedIntoTheWindowArriveAsTheirText) {
  Settle();
  std::string id = WindowId();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(system(("xdotool mousemove --window " + id + " 100 100").c_str()), 0);
  ASSERT_EQ(system(("xdotool windowfocus --sync " + id +
                    " 2>/dev/null; "
                    "xdotool key a Return BackSpace Tab F1 Left Escape")
                       .c_str()),
            0);
  std::vector<std::string> keys;
  Waker waker(host_);
  for (auto deadline = Clock::now() + std::chrono::seconds(10);
       Clock::now() < deadline && (keys.empty() || keys.back() != "\x1b");) {
    std::string key = host_.ReadKey();
    if (key.empty()) {
      host_.Idle();
    } else {
      keys.push_back(key);
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "\r", "\x08", "\t", "\x1b"}));
}

// With no sound device (as on this machine and CI's) the sound library has much to complain
// about; none of it may reach the user's terminal.
TEST_F(SdlHostTest, ABellWithoutASoundDeviceSaysNothing) {
  unsetenv("SDL_AUDIODRIVER");
  const std::string said = testing::CapturingStderr([&] {
    host_.Bell();
    host_.Bell();
  });
  EXPECT_EQ(said, "");
}

TEST_F(SdlHostTest, ClosingTheWindowIsOneEscape) {
  Settle();
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  EXPECT_EQ(host_.ReadKey(), "\x1b");
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  EXPECT_EQ(host_.ReadKey(), "");
}

TEST_F(SdlHostTest, IdleSleepsUntilAWakeFromAnotherThread) {
  Settle();
  host_.Bell();  // sounds or not, it neither fails nor keeps Idle from sleeping for long
  std::atomic<bool> woken{false};
  const auto start = Clock::now();
  std::thread other([&] {
    std::this_thread::sleep_for(milliseconds(300));
    woken = true;
    host_.Wake();
  });
  int idles = 0;
  while (!woken && Clock::now() - start < std::chrono::seconds(10)) {
    host_.Idle();
    ++idles;
  }
  other.join();
  EXPECT_TRUE(woken);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // A spinning Idle would have gone round thousands of times in 300 ms.
  EXPECT_LT(idles, 50);

  surface_.CloseDisplay(false);
  host_.Wake();  // after the window is gone: harmless
  host_.Idle();
}

}  // namespace
}  // namespace monitor
