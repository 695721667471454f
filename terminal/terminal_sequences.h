// The control sequences of one text terminal, as terminfo gives them (padding left out) or the
// common ANSI set for tests, and the parameterised ones filled in with tiparm. Pure apart from
// reading terminfo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "terminal/terminal_colours.h"

namespace monitor {

struct TerminalSequences {
  std::string cursorAddress;    // cup: row, column from 0
  std::string cursorForward;    // cuf: a number of columns; empty when the terminal has none
  std::string setForeground;    // setaf; empty without colours
  std::string setBackground;    // setab
  std::string resetAttributes;  // sgr0
  std::string clearScreen;      // clear: erase all and home
  std::string enterAlternateScreen, exitAlternateScreen;  // smcup, rmcup
  std::string hideCursor, showCursor;                     // civis, cnorm
  std::string bell;                                       // bel
  // The line-drawing set: enabled once (enacs), entered and left (smacs, rmacs), and the bytes
  // that draw each of its characters (acsc: pairs of key and byte).
  std::string enableLineDrawing, enterLineDrawing, exitLineDrawing, lineDrawingChars;
  // csr: the lines from top to bottom (from 0) scroll, and the cursor goes home; ind: a line
  // feed that scrolls them at the bottom. Either empty: the terminal is sent scrolled text anew.
  std::string scrollRegion, scrollForward;
  int colourCount = 0;             // colors
  bool directColourEntry = false;  // setaf takes 0xRRGGBB (a terminfo entry of 2^24 colours)
  bool rgbFlag = false;            // the RGB or Tc flag: "\e[38;2;R;G;Bm" works

  std::string MoveTo(int row, int column) const;
  // Empty when the terminal cannot move forward by itself.
  std::string Forward(int columns) const;
  std::string ScrollRegion(int top, int bottom) const;
  std::string Foreground(const TerminalColour& colour) const;
  std::string Background(const TerminalColour& colour) const;
};

// The sequences of an xterm-like terminal with the given number of colours.
TerminalSequences AnsiSequences(int colourCount);

// Loads the terminfo entry of $TERM for the terminal on fd, or, when the board has none for it,
// that of a common terminal (then note says so) and returns the name of the entry loaded; on
// failure says why in failure. TERM unset or empty is a failure.
std::optional<std::string> SetUpTerminfo(int fd, std::string& failure, std::string& note);
// The sequences of the terminal terminfo was set up for (SetUpTerminfo must have succeeded).
TerminalSequences TerminfoSequences();
// Frees what SetUpTerminfo loaded.
void ReleaseTerminfo();

// 24-bit colour where the terminal says it has it (a direct-colour entry, the RGB or Tc flag, or
// COLORTERM=truecolor or 24bit), else what its colour count allows.
ColourDepth ColourDepthOf(const TerminalSequences& sequences, std::string_view colorterm);

}  // namespace monitor
