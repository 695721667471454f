// A small model of a terminal for tests of what the text-terminal frame sends: it obeys cursor
// addressing and moves forward, SGR colours (numbered and 24-bit), clear, a scroll region with the
// line feeds that scroll it, UTF-8 text and the DEC line-drawing set (G0 and G1, SO and SI), keeps
// each sixel image with the cell where it started, and ignores anything else.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/terminal_colours.h"

namespace monitor::testing {

// Replays the byte stream a program would send to a terminal and keeps the resulting grid, so a
// test can compare cells, images and counts with what it expects. Feed splits the bytes into
// sequences, controls and characters; Csi and LineFeed move the cursor or change the grid, and Put
// stores each character in the colours last set by Sgr. Cursor, colours, scroll region and
// character sets persist from one Feed to the next.
struct TerminalCell {
  char32_t symbol = U' ';
  TerminalColour foreground, background;
};

struct SixelPlacement {
  int row, column;  // from 0
  std::string bytes;
};

class VirtualTerminal {
 public:
  VirtualTerminal(int rows, int columns)
      : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)) {}

  // No partial input is carried over: a sequence or UTF-8 character must lie whole within one
  // call.
  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        i = Csi(bytes, i + 2);
      } else if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == 'P') {
        const std::size_t end = bytes.find("\x1b\\", i);
        // The kept bytes run from ESC P through the closing ESC \, or to the end of the input if
        // that is absent. The cursor does not move.
        const std::size_t stop = end == std::string_view::npos ? bytes.size() : end + 2;
        sixels.push_back({row_, column_, std::string(bytes.substr(i, stop - i))});
        i = stop;
      } else if (b == 0x1B && i + 2 < bytes.size() &&
                 (bytes[i + 1] == '(' || bytes[i + 1] == ')')) {
        (bytes[i + 1] == '(' ? g0LineDrawing_ : g1LineDrawing_) = bytes[i + 2] == '0';
        i += 3;
      } else if (b == 0x1B) {
        // Drops ESC and the byte after it. A lone ESC at the end takes i past the size, which
        // simply ends the loop.
        i += 2;
      } else if (b == 0x0E || b == 0x0F) {  // SO, SI: G1 or G0
        shifted_ = b == 0x0E;
        ++i;
      } else if (b == '\n') {
        LineFeed();
        ++i;
      } else if (b < 0x20) {
        // A carriage return lands here too, so it is counted and leaves the column unchanged.
        ++controls;
        ++i;
      } else {
        std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: for E2 94 80 the length is 3 and the mask
        // 0x0F, giving 2, then 0x94, then 0x2500, the horizontal line.
        char32_t c = length == 1 ? b : b & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < bytes.size(); ++k)
          c = c << 6 | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        Put(c);
        i += length;
      }
    }
  }

  // There is no range check; the caller must stay inside the grid.
  const TerminalCell& At(int row, int column) const {  // from 0
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
  }
  std::u32string RowText(int row) const {
    std::u32string text;
    for (int c = 0; c < columns_; ++c)
      text += At(row, c).symbol;
    return text;
  }

  // Clearing or scrolling the screen leaves this list as it is.
  std::vector<SixelPlacement> sixels;
  int controls = 0;  // bytes below 0x20 outside sequences and line feeds (the bell, stray CRs)
  int clears = 0;
  int scrolls = 0;  // lines scrolled by line feeds at the bottom of the scroll region

 private:
  void Put(char32_t c) {
    // The table has one glyph for each code from 0x5F to 0x7E: 'q' (0x71) takes index 18, the
    // horizontal line.
    if ((shifted_ ? g1LineDrawing_ : g0LineDrawing_) && c >= 0x5F && c <= 0x7E) {
      static constexpr char32_t kDecGraphics[] = U" ◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·";
      c = kDecGraphics[c - 0x5F];
    }
    if (row_ < rows_ && column_ < columns_) {
      cells_[static_cast<std::size_t>(row_ * columns_ + column_)] = {c, foreground_, background_};
    }
    // The cursor stops at the last column instead of wrapping, so further characters overwrite
    // that cell.
    if (column_ < columns_ - 1) ++column_;
  }

  void LineFeed() {
    // Only the region's bottom row scrolls; elsewhere the cursor goes down a row, stopping at the
    // last one. The column is kept.
    if (row_ != bottom_) {
      if (row_ < rows_ - 1) ++row_;
      return;
    }
    const auto width = static_cast<std::ptrdiff_t>(columns_);
    // With the region on rows 0 to 28, rows 1 to 28 move to 0 to 27 and row 28 is blanked. The
    // ranges overlap, which std::copy allows because the destination starts first.
    std::copy(cells_.begin() + (top_ + 1) * width, cells_.begin() + (bottom_ + 1) * width,
              cells_.begin() + top_ * width);
    std::fill(cells_.begin() + bottom_ * width, cells_.begin() + (bottom_ + 1) * width,
              TerminalCell{});
    ++scrolls;
  }

  // Takes the index just after ESC [ and returns the one after the final byte. A sequence cut off
  // by the end of the input has no effect.
  std::size_t Csi(std::string_view bytes, std::size_t i) {
    std::string parameters;
    while (i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7E))
      parameters += bytes[i++];
    if (i >= bytes.size()) return i;
    const char final = bytes[i++];
    std::vector<int> numbers;
    std::size_t start = 0;
    if (parameters.empty() || parameters[0] != '?') {
      // The <= yields an entry for an empty piece too, stored as -1 so that number() uses its
      // fallback: ";7H" gives {-1, 7}, which is row 0, column 6.
      while (start <= parameters.size()) {
        std::size_t end = parameters.find(';', start);
        if (end == std::string::npos) end = parameters.size();
        std::string piece = parameters.substr(start, end - start);
        numbers.push_back(piece.empty() ? -1 : std::stoi(piece));
        start = end + 1;
      }
    }
    auto number = [&](std::size_t k, int fallback) {
      return k < numbers.size() && numbers[k] >= 0 ? numbers[k] : fallback;
    };
    switch (final) {
      case 'H':
        row_ = number(0, 1) - 1;
        column_ = number(1, 1) - 1;
        break;
      case 'C':
        column_ += number(0, 1);
        break;
      case 'J':
        // Other erase forms are ignored. The cursor and current colours survive the clear.
        if (number(0, 0) == 2) {
          cells_.assign(cells_.size(), TerminalCell{});
          ++clears;
        }
        break;
      case 'm':
        Sgr(numbers);
        break;
      case 'r':
        // Without parameters the region is the whole screen again. Setting it also homes the
        // cursor.
        top_ = number(0, 1) - 1;
        bottom_ = number(1, rows_) - 1;
        row_ = column_ = 0;
        break;
      default:
        break;
    }
    return i;
  }

  void Sgr(const std::vector<int>& n) {
    using Kind = TerminalColour::Kind;
    // A bare ESC [ m arrives as {-1}, hence the <= 0.
    if (n.empty() || (n.size() == 1 && n[0] <= 0)) {
      foreground_ = background_ = TerminalColour{};
      return;
    }
    for (std::size_t k = 0; k < n.size(); ++k) {
      const int v = n[k];
      TerminalColour* target =
          (v == 38 || (v >= 30 && v <= 37) || (v >= 90 && v <= 97)) ? &foreground_ : &background_;
      if ((v == 38 || v == 48) && k + 1 < n.size() && n[k + 1] == 5 && k + 2 < n.size()) {
        *target = {Kind::kIndexed, static_cast<std::uint32_t>(n[k + 2])};
        // Steps over the operands, or in 38;5;31 the 31 would be taken as a colour code of its
        // own.
        k += 2;
      } else if ((v == 38 || v == 48) && k + 4 < n.size() && n[k + 1] == 2) {
        *target = {Kind::kDirect,
                   static_cast<std::uint32_t>(n[k + 2] << 16 | n[k + 3] << 8 | n[k + 4])};
        k += 4;
      } else if ((v >= 30 && v <= 37) || (v >= 40 && v <= 47)) {
        *target = {Kind::kIndexed, static_cast<std::uint32_t>(v % 10)};
      } else if ((v >= 90 && v <= 97) || (v >= 100 && v <= 107)) {
        *target = {Kind::kIndexed, static_cast<std::uint32_t>(v % 10 + 8)};
      } else if (v == 0) {
        // A 0 within a longer list resets only what came before it: 0;31 ends with colour 1 on the
        // default background.
        foreground_ = background_ = TerminalColour{};
      }
    }
  }

  int rows_, columns_;
  std::vector<TerminalCell> cells_;
  int row_ = 0, column_ = 0;
  // Must stay declared after rows_, since members are initialised in declaration order and bottom_
  // reads it.
  int top_ = 0, bottom_ = rows_ - 1;  // the scroll region
  TerminalColour foreground_, background_;
  bool g0LineDrawing_ = false, g1LineDrawing_ = false, shifted_ = false;
};

}  // namespace monitor::testing
