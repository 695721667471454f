// Frames into the window: drawn into a 32-bit picture of the window's size, then the drawn parts
// sent with XPutImage (X11) or SDL_UpdateWindowSurfaceRects (elsewhere).
#include "window/window_frame.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace monitor {

namespace {}  // namespace

// The part of a picture of 32-bit pixels that a frame is drawn into.
struct WindowFrame::Canvas {
  std::uint32_t* pixels = nullptr;
  std::size_t pitchPixels = 0;
  int width = 0, height = 0;
};

struct WindowFrame::Target {
  virtual ~Target() = default;
  // The picture of this frame, the window's size; false when there is none just now.
  virtual bool Begin(Canvas& canvas) = 0;
  // The picture's pixel value for 8-bit levels.
  virtual std::uint32_t Pixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const = 0;
  // Makes the window show its pixels of `to`, moved from `fromY` (same x, width and height)
  // before the frame's other parts are sent; false when it cannot, and `to` must be sent.
  virtual bool Copy(const SDL_Rect& /*to*/, int /*fromY*/) { return false; }
  // Ends the frame that Begin started, sending these window rectangles (perhaps none).
  virtual void Send(const std::vector<SDL_Rect>& rects) = 0;
  virtual void Abandon() {}
  virtual void SetUnobscured(bool) {}
};

// The window's pixels kept here and sent to the X server without waiting for a reply: in memory
// shared with the server (MIT-SHM, XShmPutImage) when it is on this machine, else in the request
// (XPutImage). Needs a visual of red, green and blue masks whose pixels are 32 bits, as every X
// server of today has. The server may take a shared part a little after the frame that sent it,
// when the next frame has already drawn there: it then shows newer pixels, which that frame sends
// again anyway, so the window always ends up showing the latest picture.
class WindowFrame::X11Target : public Target {
 public:
  static std::unique_ptr<X11Target> Open(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
      return nullptr;
    }
    Display* display = info.info.x11.display;
    const ::Window xWindow = info.info.x11.window;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, xWindow, &attributes) == 0) return nullptr;
    // DirectColor too (Xvfb's default): its pixels are composed from the same masks, as SDL's own
    // window surface composes them.
    if (attributes.visual == nullptr ||
        (attributes.visual->c_class != TrueColor && attributes.visual->c_class != DirectColor)) {
      return nullptr;
    }
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    bool thirtyTwoBits = false;
    for (int i = 0; i < count; ++i) {
      thirtyTwoBits |= formats[i].depth == attributes.depth && formats[i].bits_per_pixel == 32;
    }
    if (formats != nullptr) XFree(formats);
    if (!thirtyTwoBits) return nullptr;
    auto target = std::unique_ptr<X11Target>(
        new X11Target(window, display, xWindow, attributes.visual, attributes.depth));
    int event = 0, error = 0;
    target->shared_ = XShmQueryExtension(display) == True &&
                      XQueryExtension(display, "MIT-SHM", &target->shmOpcode_, &event, &error);
    return target;
  }

  ~X11Target() override {
    DropImage();
    if (!abandoned_) XFreeGC(display_, gc_);
  }

  void Abandon() override { abandoned_ = true; }

  // An obscured window's hidden pixels are not the server's to copy (without a compositor), and
  // the copy would then ask for expose events the loop does not wait for: it copies only while
  // wholly visible, so the GC asks for none.
  void SetUnobscured(bool unobscured) override { unobscured_ = unobscured; }

  bool Copy(const SDL_Rect& to, int fromY) override {
    if (!unobscured_) return false;
    XCopyArea(display_, xWindow_, xWindow_, gc_, to.x, fromY, static_cast<unsigned>(to.w),
              static_cast<unsigned>(to.h), to.x, to.y);
    return true;
  }

  bool Begin(Canvas& canvas) override {
    int width = 0, height = 0;
    SDL_GetWindowSize(window_, &width, &height);  // known to SDL; asking the server is a round trip
    if (width <= 0 || height <= 0) return false;
    if (image_ == nullptr || width != image_->width || height != image_->height) {
      DropImage();
      if (!MakeImage(width, height)) return false;
    }
    canvas = {reinterpret_cast<std::uint32_t*>(image_->data),
              static_cast<std::size_t>(image_->bytes_per_line) / sizeof(std::uint32_t), width,
              height};
    return true;
  }

  std::uint32_t Pixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const override {
    return Channel(red, visual_->red_mask) | Channel(green, visual_->green_mask) |
           Channel(blue, visual_->blue_mask);
  }

  void Send(const std::vector<SDL_Rect>& rects) override {
    for (const SDL_Rect& r : rects) {
      const auto w = static_cast<unsigned>(r.w), h = static_cast<unsigned>(r.h);
      if (attached_) {
        XShmPutImage(display_, xWindow_, gc_, image_, r.x, r.y, r.x, r.y, w, h, False);
      } else {
        XPutImage(display_, xWindow_, gc_, image_, r.x, r.y, r.x, r.y, w, h);
      }
    }
    if (!rects.empty()) XFlush(display_);
  }

 private:
  X11Target(SDL_Window* window, Display* display, ::Window xWindow, Visual* visual, int depth)
      : window_(window),
        display_(display),
        xWindow_(xWindow),
        visual_(visual),
        depth_(depth),
        gc_(NoExposuresGc(display, xWindow)) {}

  static GC NoExposuresGc(Display* display, ::Window xWindow) {
    XGCValues values{};
    values.graphics_exposures = False;
    return XCreateGC(display, xWindow, GCGraphicsExposures, &values);
  }

  // An 8-bit level placed in a channel mask of the visual, scaled to the mask's width.
  static std::uint32_t Channel(std::uint8_t level, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long value = bits >= 8 ? static_cast<unsigned long>(level) << (bits - 8)
                                          : static_cast<unsigned long>(level) >> (8 - bits);
    return static_cast<std::uint32_t>((value << shift) & mask);
  }

  bool MakeImage(int width, int height) {
    const auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
    if (shared_) {
      image_ = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr,
                               &shm_, w, h);
      if (image_ != nullptr &&
          Attach(static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(h))) {
        image_->data = shm_.shmaddr;
        return true;
      }
      if (image_ != nullptr) XDestroyImage(image_);
      image_ = nullptr;
      shared_ = false;  // a server on another machine, say: the pixels go in the requests
    }
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    image_ = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                          reinterpret_cast<char*>(pixels_.data()), w, h, 32, width * 4);
    if (image_ == nullptr) return false;
    // The pixels are this machine's 32-bit numbers; Xlib reorders them for a server that differs.
    image_->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    return true;
  }

  // A segment of shared memory that the server has attached; false when it could not.
  bool Attach(std::size_t bytes) {
    shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return false;
    shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      return false;
    }
    // The server's answer to the attach is waited for once, here; its refusal comes as an error.
    attachRefused = false;
    attachOpcode = shmOpcode_;
    previousHandler = XSetErrorHandler(NoteRefusedAttach);
    XShmAttach(display_, &shm_);
    XSync(display_, False);
    XSetErrorHandler(previousHandler);
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides have let go of it
    if (attachRefused) {
      shmdt(shm_.shmaddr);
      return false;
    }
    attached_ = true;
    return true;
  }

  static int NoteRefusedAttach(Display* display, XErrorEvent* error) {
    if (error->request_code == attachOpcode) {
      attachRefused = true;
      return 0;
    }
    return previousHandler != nullptr ? previousHandler(display, error) : 0;
  }

  void DropImage() {
    if (image_ == nullptr) return;
    if (attached_) {
      // The server lets go of the pixels before they are freed (not over a lost connection).
      if (!abandoned_) {
        XShmDetach(display_, &shm_);
        XSync(display_, False);
      }
      shmdt(shm_.shmaddr);
      attached_ = false;
    }
    image_->data = nullptr;  // the pixels are ours, not Xlib's to free
    XDestroyImage(image_);
    image_ = nullptr;
  }

  // For the error handler around an attach, which Xlib calls with no context of ours.
  static inline bool attachRefused = false;
  static inline int attachOpcode = 0;
  static inline XErrorHandler previousHandler = nullptr;

  SDL_Window* window_;
  Display* display_;
  ::Window xWindow_;
  Visual* visual_;
  int depth_;
  GC gc_;
  bool shared_ = false;  // MIT-SHM may be tried
  int shmOpcode_ = 0;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  std::vector<std::uint32_t> pixels_;  // without shared memory
  XImage* image_ = nullptr;
  bool abandoned_ = false;
  bool unobscured_ = false;
};

// SDL's window surface: on Wayland or the console SDL puts a texture or the frame buffer behind
// it. A surface without 32-bit pixels is drawn through a canvas of its size, copied over.
class WindowFrame::SdlTarget : public Target {
 public:
  static std::unique_ptr<SdlTarget> Open(SDL_Window* window) {
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "x11") {
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // the X server's, not a GL texture
    }
    if (SDL_GetWindowSurface(window) == nullptr) return nullptr;
    return std::unique_ptr<SdlTarget>(new SdlTarget(window));
  }

  ~SdlTarget() override {
    if (canvas_ != nullptr) SDL_FreeSurface(canvas_);
  }

  bool Begin(Canvas& canvas) override {
    surface_ = SDL_GetWindowSurface(window_);  // replaced by SDL when the window was resized
    if (surface_ == nullptr) return false;
    into_ = surface_;
    if (surface_->format->BytesPerPixel != sizeof(std::uint32_t)) {
      if (canvas_ == nullptr || canvas_->w != surface_->w || canvas_->h != surface_->h) {
        if (canvas_ != nullptr) SDL_FreeSurface(canvas_);
        canvas_ = SDL_CreateRGBSurfaceWithFormat(0, surface_->w, surface_->h, 32,
                                                 SDL_PIXELFORMAT_ARGB8888);
      }
      into_ = canvas_;
    }
    if (into_ == nullptr || (SDL_MUSTLOCK(into_) && SDL_LockSurface(into_) != 0)) return false;
    canvas = {static_cast<std::uint32_t*>(into_->pixels),
              static_cast<std::size_t>(into_->pitch) / sizeof(std::uint32_t), into_->w, into_->h};
    return true;
  }

  std::uint32_t Pixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const override {
    return SDL_MapRGB(into_->format, red, green, blue);
  }

  void Send(const std::vector<SDL_Rect>& rects) override {
    if (SDL_MUSTLOCK(into_)) SDL_UnlockSurface(into_);
    if (into_ != surface_) {
      for (SDL_Rect rect : rects) {
        SDL_Rect to = rect;
        SDL_BlitSurface(into_, &rect, surface_, &to);
      }
    }
    if (!rects.empty()) {
      SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
    }
  }

 private:
  explicit SdlTarget(SDL_Window* window) : window_(window) {}

  SDL_Window* window_;
  SDL_Surface* surface_ = nullptr;
  SDL_Surface* into_ = nullptr;
  SDL_Surface* canvas_ = nullptr;
};

WindowFrame::WindowFrame(SDL_Window* window) {
  if (window == nullptr) return;
  target_ = X11Target::Open(window);
  if (target_ == nullptr) target_ = SdlTarget::Open(window);
}

WindowFrame::~WindowFrame() = default;

bool WindowFrame::Ready() const {
  return target_ != nullptr;
}

void WindowFrame::Abandon() {
  if (target_ != nullptr) target_->Abandon();
}

void WindowFrame::SetUnobscured(bool unobscured) {
  if (target_ != nullptr) target_->SetUnobscured(unobscured);
}

bool WindowFrame::MoveScrolledRows(const DisplaySurface& surface, std::uint64_t shownVersion,
                                   const PixelRect& placement, const Canvas& canvas,
                                   std::vector<SDL_Rect>& sent) {
  if (!shownOnce_ || surface.PaletteVersion() > shownVersion) return false;
  const std::uint64_t scrolls = surface.ScrollCount() - shownScrolls_;
  if (scrolls == 0 || scrolls >= static_cast<std::uint64_t>(kScrollRegionLastRow)) return false;
  // Only whole-number scales move the picture's rows to whole window rows.
  const int scale = placement.width / kScreenWidth;
  if (scale < 1 || placement.width != scale * kScreenWidth ||
      placement.height != scale * kScreenHeight) {
    return false;
  }
  const int keptRows = kScrollRegionLastRow - static_cast<int>(scrolls);
  // Worth it only when most moved rows are right: a page written anew is drawn anyway.
  int rightRows = 0;
  for (int row = 1; row <= keptRows; ++row)
    rightRows += surface.RowDrawnVersion(row) <= shownVersion;
  if (rightRows * 2 < keptRows) return false;

  const int shift = scale * static_cast<int>(scrolls) * kCellHeight;
  const int toY = placement.y, fromY = placement.y + shift;
  const SDL_Rect moved{placement.x, toY, placement.width, scale * keptRows * kCellHeight};
  if (target_->Copy(moved, fromY)) {
    // The picture here is left as it was: frames send only what they draw anew, until one that
    // cannot copy draws the whole region again.
    canvasBehind_ = true;
    return true;
  }
  if (canvasBehind_) return false;
  const auto canvasRow = [&canvas](int y) {
    return canvas.pixels + static_cast<std::size_t>(y) * canvas.pitchPixels;
  };
  std::memmove(canvasRow(toY), canvasRow(fromY),
               static_cast<std::size_t>(moved.h) * canvas.pitchPixels * sizeof(std::uint32_t));
  sent.push_back(moved);
  return true;
}

std::vector<PixelRect> WindowFrame::RowsDrawnSince(const DisplaySurface& surface,
                                                   std::uint64_t shownVersion) {
  std::vector<PixelRect> rects;
  for (int row = 1; row <= kScrollRegionLastRow; ++row) {
    if (surface.RowDrawnVersion(row) > shownVersion) {
      rects.push_back({0, (row - 1) * kCellHeight, kScreenWidth, kCellHeight});
    }
  }
  // Below the scrolling rows the change stamps say it as they always do.
  for (const PixelRect& rect : ChangedRects(surface, shownVersion)) {
    if (rect.y >= kScrollRegionLastRow * kCellHeight) rects.push_back(rect);
  }
  return rects;
}

void WindowFrame::Present(const DisplaySurface* surface, std::uint64_t shownVersion,
                          bool everything) {
  if (target_ == nullptr) return;
  Canvas canvas;
  if (!target_->Begin(canvas)) return;
  everything |= canvas.width != shownWidth_ || canvas.height != shownHeight_;
  const PixelRect placement = PlacePicture(canvas.width, canvas.height);
  std::vector<SDL_Rect> sent;
  std::vector<PixelRect> parts;
  last_ = {};
  if (surface != nullptr) {
    if (everything) {
      parts = {kWholePicture};
      canvasBehind_ = false;
    } else if (MoveScrolledRows(*surface, shownVersion, placement, canvas, sent)) {
      last_.movedByCopy = true;
      parts = RowsDrawnSince(*surface, shownVersion);
    } else {
      parts = ChangedRects(*surface, shownVersion);
      // A scroll stamps every row it moved, so they are all drawn here again.
      if (surface->ScrollCount() != shownScrolls_) canvasBehind_ = false;
    }
  }
  if (everything) {
    const std::uint32_t black = target_->Pixel(0, 0, 0);
    for (int y = 0; y < canvas.height; ++y) {
      std::uint32_t* row = canvas.pixels + static_cast<std::size_t>(y) * canvas.pitchPixels;
      std::fill(row, row + canvas.width, black);
    }
    sent.push_back({0, 0, canvas.width, canvas.height});
  }
  if (surface != nullptr && !parts.empty()) {
    const ArgbPalette argb = ArgbPaletteOf(*surface);
    ArgbPalette palette{};
    for (std::size_t a = 0; a < palette.size(); ++a) {
      palette[a] = target_->Pixel(static_cast<std::uint8_t>(argb[a] >> 16),
                                  static_cast<std::uint8_t>(argb[a] >> 8),
                                  static_cast<std::uint8_t>(argb[a]));
    }
    for (const PixelRect& part : parts) {
      ConvertRect(surface->Pixels(), palette, placement, part, canvas.pixels, canvas.pitchPixels);
      const PixelRect placed = PlacedRect(placement, part);
      if (!everything && placed.width > 0 && placed.height > 0) {
        sent.push_back({placed.x, placed.y, placed.width, placed.height});
      }
    }
  }
  target_->Send(sent);
  shownWidth_ = canvas.width;
  shownHeight_ = canvas.height;
  last_.rowsDrawn = 0;
  for (const PixelRect& part : parts)
    last_.rowsDrawn += (part.height + kCellHeight - 1) / kCellHeight;
  shownOnce_ = surface != nullptr;
  if (surface != nullptr) shownScrolls_ = surface->ScrollCount();
}

}  // namespace monitor
