// What a text terminal is sent to show the surface: the 80x30 grid as characters in their palette
// colours, pixel cells as a sixel image or as symbols, and only what changed since the last frame
// (by the surface's change stamps, skipping cells the terminal already shows as they are). Pure:
// it returns the bytes and keeps what the terminal shows; the host writes them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "display/display_surface.h"
#include "terminal/terminal_colours.h"
#include "terminal/terminal_line_drawing.h"
#include "terminal/terminal_pixels.h"
#include "terminal/terminal_sequences.h"

namespace monitor {

enum class PixelMode : std::uint8_t { kSymbols, kSixel };

struct TerminalProfile {
  ColourDepth colours = ColourDepth::kDirect;
  PixelMode pixels = PixelMode::kSymbols;
  bool unicode = true;  // the locale writes UTF-8; else ASCII and the terminal's line drawing
};

class TerminalFrame {
 public:
  // programName goes into the note shown by a terminal that is too small.
  TerminalFrame(TerminalSequences sequences, TerminalProfile profile, std::string programName);

  // The terminal's size in cells and (0 when unknown) in pixels; everything is sent again.
  void Resize(int rows, int columns, int widthPixels = 0, int heightPixels = 0);
  // Something else wrote to the terminal: everything is sent again.
  void Forget() { valid_ = false; }
  bool TooSmall() const { return rows_ < kTextRows || columns_ < kTextColumns; }
  int Rows() const { return rows_; }
  // Whether Render has anything to send.
  bool Pending(const DisplaySurface& surface) const;
  // The bytes that make the terminal show the surface as it is now. The grid sits at the top left.
  // Valid until the next call: the buffer is kept, so frames allocate nothing once it is large
  // enough for the largest.
  const std::string& Render(const DisplaySurface& surface);

  // The note a terminal smaller than the grid shows instead, cut to its width.
  std::string TooSmallNote() const;

 private:
  struct Shown {
    bool known = false;
    char32_t symbol = 0;
    TerminalColour foreground, background;
    bool operator==(const Shown&) const = default;
  };
  struct Paint {
    int row, column;  // from 1
    char32_t symbol;
    std::uint32_t foreground, background;  // 0xRRGGBB
  };
  static constexpr std::size_t kCellCount = static_cast<std::size_t>(kTextRows) * kTextColumns;
  static std::size_t Index(int row, int column) {
    return static_cast<std::size_t>(row - 1) * kTextColumns + static_cast<std::size_t>(column - 1);
  }

  void StartAfresh();
  // Makes the terminal scroll the rows the surface scrolled since the last frame, when it can and
  // most of them are then right, and moves what shown_ says with them; says whether it did.
  bool ScrollShown(const DisplaySurface& surface);
  // scrolled: ScrollShown moved the rows, so those drawn before the last frame are right.
  void CollectChanges(const DisplaySurface& surface, bool everything, bool scrolled);
  void SixelBlocks(const DisplaySurface& surface, const ArgbPalette& palette);
  void SymbolBlock(const DisplaySurface& surface, const ArgbPalette& palette,
                   const CellBlock& block);
  void PaintGlyph(const DisplaySurface& surface, const ArgbPalette& palette, int row, int column);
  void Emit(const Paint& paint);
  // ChooseColour through a small cache: the nearest of 256 costs a search, and a screen holds few
  // colours.
  TerminalColour Colour(std::uint32_t rgb);
  // ChooseInk for ink on a background, through a cache of its own.
  TerminalColour Ink(std::uint32_t rgb, std::uint32_t backgroundRgb);
  void MoveCursor(int row, int column);  // terminal row and column from 0
  void PutSymbol(char32_t symbol);
  void PutNarrowSymbol(char32_t symbol);  // without UTF-8: line drawing or ASCII
  // Valid until the next call.
  const std::vector<CellBlock>& RunsOfRows(int firstRow, int rows, int joinGapColumns);

  TerminalSequences sequences_;
  TerminalProfile profile_;
  SymbolPainter symbols_;
  std::string programName_;
  int rows_ = kTextRows, columns_ = kTextColumns;
  int cellWidthPixels_ = kCellWidth, cellHeightPixels_ = kCellHeight;

  bool valid_ = false;  // shown_, the cursor and the colours reflect the terminal
  bool noteShown_ = false;
  std::uint64_t shownVersion_ = 0;
  std::uint64_t shownScrolls_ = 0;
  std::array<Shown, kCellCount> shown_{};
  bool cursorKnown_ = false;
  int cursorRow_ = 0, cursorColumn_ = 0;
  TerminalColour foreground_, background_;
  LineDrawingSet lineDrawing_;
  bool inLineDrawing_ = false;  // between smacs and rmacs (never from one frame to the next)

  struct CachedColour {
    bool filled = false;
    std::uint32_t rgb = 0;
    TerminalColour colour;
  };
  std::array<CachedColour, 64> colourCache_{};
  struct CachedInk {
    bool filled = false;
    std::uint32_t rgb = 0, backgroundRgb = 0;
    TerminalColour colour;
  };
  std::array<CachedInk, 64> inkCache_{};
  // The cursor address of each cell of the grid, filled in as used (tiparm costs a formatting).
  std::array<std::string, kCellCount> moveCache_{};
  std::array<std::string, kTextColumns> forwardCache_{};  // moving forward by 1..79 columns

  // Per frame.
  std::string out_;
  std::vector<Paint> paints_;
  std::vector<CellBlock> runs_;
  std::array<bool, kCellCount> pixelChanged_{};
  std::array<bool, kCellCount> painted_{};
};

// The UTF-8 bytes of a character.
std::string Utf8(char32_t symbol);

}  // namespace monitor
