// How a frame reaches the window: the parts of the surface that changed are drawn into a 32-bit
// picture of the window's size and only those parts are sent. On X11 they go to the server with
// XPutImage, which needs no reply; elsewhere through SDL's window surface (whose update on X11
// waits for the server after every frame, a round trip a frame that XPutImage saves). A scroll
// moves the pixels already shown (an X copy of the area while the window is unobscured, else the
// picture's own pixels moved and sent) and draws only the rows that then still differ.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "display/display_surface.h"
#include "display/frame_conversion.h"

namespace monitor {

class WindowFrame {
 public:
  // Nothing is drawn until Ready(); a window that gives no way to draw leaves it false.
  explicit WindowFrame(SDL_Window* window);
  ~WindowFrame();
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  bool Ready() const;

  // Shows what changed on the surface since the frame of shownVersion; everything (the whole
  // window, its black margins included) when asked, or when the window's size changed since.
  // Without a surface the window is black.
  void Present(const DisplaySurface* surface, std::uint64_t shownVersion, bool everything);

  // The connection to the display is gone: nothing more is sent, and letting go asks it nothing.
  void Abandon();

  // Whether the window lies wholly visible on its screen (the server then has all its pixels to
  // copy from); false until said.
  void SetUnobscured(bool unobscured);

  // What the last frame did, for tests and benchmarks.
  struct Stats {
    bool movedByCopy = false;  // a scroll moved what the window showed
    int rowsDrawn = 0;         // text rows converted (a partial row counts as one)
  };
  Stats LastFrame() const { return last_; }

 private:
  struct Target;
  class X11Target;
  class SdlTarget;
  // Moves what the window shows up by the rows the surface scrolled since the last frame, when
  // that leaves most of it right; false when it would not help (then the frame draws as usual).
  struct Canvas;
  bool MoveScrolledRows(const DisplaySurface& surface, std::uint64_t shownVersion,
                        const PixelRect& placement, const Canvas& canvas,
                        std::vector<SDL_Rect>& sent);
  // After a move: the scrolling rows drawn since the frame of shownVersion, and what changed
  // below them.
  static std::vector<PixelRect> RowsDrawnSince(const DisplaySurface& surface,
                                               std::uint64_t shownVersion);

  std::unique_ptr<Target> target_;
  int shownWidth_ = 0, shownHeight_ = 0;
  bool shownOnce_ = false;  // the surface was shown, at shownScrolls_
  std::uint64_t shownScrolls_ = 0;
  bool canvasBehind_ = false;  // the window moved scrolled rows that the picture here did not
  Stats last_;
};

}  // namespace monitor
