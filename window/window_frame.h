// How a frame reaches the window: the parts of the surface that changed are drawn into a 32-bit
// picture of the window's size and only those parts are sent. On X11 they go to the server with
// XPutImage, which needs no reply; elsewhere through SDL's window surface (whose update on X11
// waits for the server after every frame, a round trip a frame that XPutImage saves).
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

 private:
  struct Target;
  class X11Target;
  class SdlTarget;
  std::unique_ptr<Target> target_;
  int shownWidth_ = 0, shownHeight_ = 0;
};

}  // namespace monitor
