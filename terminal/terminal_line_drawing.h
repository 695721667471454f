// Code page 437's line-drawing and other graphic characters for a terminal that is sent no UTF-8
// (a locale without it, as over SSH when the board lacks the client's locale): each as one of the
// terminal's own line-drawing set where terminfo gives it (acsc, entered with smacs), else as the
// closest plain ASCII character. Pure.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace monitor {

// The line-drawing character (a key of terminfo's acsc: 'q' a horizontal line, 'l' an upper left
// corner, ...) that draws symbol, or 0 when there is none.
char LineDrawingKey(char32_t symbol);
// The ASCII character closest to symbol ('+' for a corner, '-', '|', '#' for a block, '?' when
// nothing is close); symbol itself when it is printable ASCII.
char AsciiForm(char32_t symbol);

// The terminal's line-drawing set, from its acsc: for each key the byte to send between smacs and
// rmacs, 0 for keys it lacks. Empty throughout when it has no smacs or rmacs.
class LineDrawingSet {
 public:
  LineDrawingSet() = default;
  LineDrawingSet(std::string_view acsc, bool canSwitch);
  char Byte(char key) const { return table_[static_cast<unsigned char>(key) & 0x7F]; }

 private:
  std::array<char, 128> table_{};
};

}  // namespace monitor
