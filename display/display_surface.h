// The one screen of both programs: 640x480 pixels of 16 colour attributes seen through a palette of
// 6-bit levels, with an 80x30 text grid, a cursor and a text colour laid over the same pixels.
// Pure: no window, no clock, no threads. What the platform provides sits behind DisplayHost.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace monitor {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;
inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 30;
inline constexpr int kCellWidth = 8;
inline constexpr int kCellHeight = 16;
inline constexpr int kAttributeCount = 16;
// Column 81: the last character went into column 80; the next printable one starts a new line.
inline constexpr int kLineFullColumn = kTextColumns + 1;
inline constexpr int kScrollRegionLastRow = 29;
inline constexpr std::string_view kEscapeKey = "\x1b";

// What one text cell shows, for hosts that draw cells rather than pixels (a text terminal).
struct CellContent {
  enum class Kind : std::uint8_t {
    kGlyph,   // the glyph of code in attribute, on attribute 0 (a cleared cell is glyph 0)
    kPixels,  // drawn on by PutPixel, DrawLine or FillBox since its last glyph
  };
  Kind kind = Kind::kGlyph;
  std::uint8_t code = 0;
  std::uint8_t attribute = 0;
  bool operator==(const CellContent&) const = default;
};

struct PaletteLevels {
  std::uint8_t red = 0, green = 0, blue = 0;  // 0..63 each
  bool operator==(const PaletteLevels&) const = default;
};

// What the surface needs from the platform: a window (or frame buffer), the console it was
// started from, the keyboard and the bell.
class DisplayHost {
 public:
  virtual ~DisplayHost() = default;
  // Shows the picture; throws FatalError("Illegal function call") when no display can be had.
  virtual void Open() = 0;
  // Takes the picture down. clearConsole is false after a fatal error report, whose text must stay.
  virtual void Close(bool clearConsole) = 0;
  // ClearScreen before the surface is open clears the console the program was started from.
  virtual void ClearConsole() = 0;
  // The next key typed, or "" at once when none is waiting.
  virtual std::string ReadKey() = 0;
  // Never fails.
  virtual void Bell() = 0;
};

class DisplaySurface {
 public:
  explicit DisplaySurface(DisplayHost& host);

  void OpenDisplay();
  void CloseDisplay(bool clearConsole = true);
  bool IsOpen() const { return open_; }

  void SetTextGrid(int columns, int rows);
  void ClearScreen();
  void SetTextColour(int attribute);
  void MoveCursor(int row, int column);
  void WriteText(std::string_view text);
  void EndLine();
  // Draws text from row, column in attribute without moving the cursor or changing the text
  // colour, for a label laid over what the program writes at the cursor. Each byte is drawn as
  // its glyph (control codes included) and the text must fit in the row.
  void WriteTextAt(int row, int column, int attribute, std::string_view text);
  // colourValue = 65536 x blue + 256 x green + red, each 0..63; -1 leaves the entry unchanged.
  void SetPaletteEntry(int attribute, std::int64_t colourValue);
  // Coordinates are held as single-precision numbers and rounded half to even; off-screen
  // points are not drawn, however far off (no conversion overflows).
  void PutPixel(double x, double y, int attribute);
  void DrawLine(double x1, double y1, double x2, double y2, int attribute);
  void FillBox(double x1, double y1, double x2, double y2, int attribute);
  std::string ReadKey();

  // Observers, for the host that presents the picture and for tests.
  std::uint8_t Pixel(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y) * kScreenWidth + x];
  }
  const std::uint8_t* Pixels() const { return pixels_.data(); }
  PaletteLevels PaletteEntry(int attribute) const { return palette_[attribute]; }
  int CursorRow() const { return cursorRow_; }
  int CursorColumn() const { return cursorColumn_; }
  int TextColour() const { return textColour_; }
  // Grows whenever a pixel or palette entry may have changed; the host presents a frame only
  // when it differs from the one it last showed.
  std::uint64_t Version() const { return version_; }
  // The Version() at which a cell's pixels (row and column from 1), any cell of a row, or the
  // palette last changed: a host that showed version v redraws only what is stamped after v. A
  // glyph written over the same glyph in the same colour changes nothing and stamps nothing.
  std::uint64_t CellVersion(int row, int column) const {
    return cellVersions_[CellIndex(row, column)];
  }
  std::uint64_t RowVersion(int row) const {
    return rowVersions_[static_cast<std::size_t>(row - 1)];
  }
  std::uint64_t PaletteVersion() const { return paletteVersion_; }
  // How many times rows 1..29 have scrolled up one row since the surface was made, and the
  // Version() at which the pixels now in a row were last drawn, wherever they were then (a scroll
  // moves it with them): a host that showed version v with an earlier count moves what it shows
  // by the scrolls since, and then draws only the rows drawn after v.
  std::uint64_t ScrollCount() const { return scrollCount_; }
  std::uint64_t RowDrawnVersion(int row) const {
    return rowDrawnVersions_[static_cast<std::size_t>(row - 1)];
  }
  CellContent Cell(int row, int column) const { return cells_[CellIndex(row, column)]; }

 private:
  DisplayHost& host_;
  bool open_ = false;
  std::array<std::uint8_t, kScreenWidth * kScreenHeight> pixels_{};
  std::array<PaletteLevels, kAttributeCount> palette_{};
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  int textColour_ = 15;
  std::uint64_t version_ = 0;
  bool changed_ = false;  // a pixel may have changed during the current operation
  static constexpr std::size_t kCellCount = static_cast<std::size_t>(kTextRows) * kTextColumns;
  std::array<CellContent, kCellCount> cells_{};
  std::array<std::uint64_t, kCellCount> cellVersions_{};
  std::array<std::uint64_t, kTextRows> rowVersions_{};
  std::uint64_t paletteVersion_ = 0;
  std::uint64_t scrollCount_ = 0;
  std::array<std::uint64_t, kTextRows> rowDrawnVersions_{};

  static std::size_t CellIndex(int row, int column) {
    return static_cast<std::size_t>(row - 1) * kTextColumns + static_cast<std::size_t>(column - 1);
  }

  void RequireOpen() const;
  // One increment per operation, however many pixels it touched.
  void Commit();
  void WriteCharacter(std::uint8_t code);
  void DrawGlyph(std::uint8_t code);
  void LineEnd();
  void Scroll();
  // Whole text rows first..last (from 1) to attribute 0.
  void ClearTextRows(int first, int last);
  void FillSpan(int x1, int x2, int y, std::uint8_t attribute);
  // Stamps with the version the current operation will commit.
  void MarkCell(int row, int column);
  void MarkPixelSpan(int x1, int x2, int y);  // the cells under pixels x1..x2 of pixel row y
  void MarkAllCells();
};

}  // namespace monitor
