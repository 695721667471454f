// Terminal control sequences from terminfo, filled in with tiparm. <term.h> defines macros named
// after every capability, so it is included here only.
#include "terminal/terminal_sequences.h"

#include <curses.h>
#include <term.h>
// Two of those macros clash with names used here.
#undef bell
#undef columns

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace monitor {
namespace {

// Collects a terminal's control strings into one TerminalSequences value and fills in their
// parameters when they are needed. SetUpTerminfo must succeed before TerminfoSequences, because
// the capability lookups read the terminal that setupterm made current; ReleaseTerminfo ends that.
// AnsiSequences gives the same kind of value from fixed patterns and needs no lookup. Since both
// keep their patterns in terminfo's parameter language, the members that move the cursor or set
// colours treat them alike, and ColourDepthOf judges either.
constexpr int kDirectColourCount = 1 << 24;
// Common entries, in this order, for a terminal whose own entry the board does not have (foot,
// alacritty, xterm-16color without ncurses-term): what nearly every emulator of today follows.
constexpr const char* kFallbackTerminals[] = {"xterm-256color", "ansi"};

// terminfo's padding ("$<5>", "$<2*/>"): delays for terminals of long ago, which tputs would turn
// into pad characters or sleeps. Emulators need none, and the frame goes out in one write.
std::string WithoutPadding(std::string text) {
  // After an erase the position stays, so a second delay directly behind the first is found too.
  // An opening without its '>' ends the search and leaves the text as it is.
  std::size_t from = 0;
  while ((from = text.find("$<", from)) != std::string::npos) {
    const std::size_t end = text.find('>', from + 2);
    if (end == std::string::npos) break;
    const std::string_view delay(text.data() + from + 2, end - from - 2);
    // Only digits, '.', '*' and '/' make a delay: "$<50/>" goes, while "$<abc>" is ordinary text
    // and is stepped over.
    if (!delay.empty() && delay.find_first_not_of("0123456789.*/") == std::string_view::npos) {
      text.erase(from, end - from + 1);
    } else {
      from += 2;
    }
  }
  return text;
}

// An absent capability gives an empty string, so callers can append the result untested. The text
// is copied because tiparm reuses its buffer at the next call.
std::string Filled(const std::string& pattern, int a) {
  if (pattern.empty()) return {};
  const char* text = tiparm(pattern.c_str(), a);
  return text != nullptr ? std::string(text) : std::string();
}

std::string Filled(const std::string& pattern, int a, int b) {
  if (pattern.empty()) return {};
  const char* text = tiparm(pattern.c_str(), a, b);
  return text != nullptr ? std::string(text) : std::string();
}

std::string StringCapability(const char* name) {
  char* text = tigetstr(name);
  // tigetstr gives (char*)-1 for a name that is not a string capability, nullptr when absent.
  if (text == nullptr || text == reinterpret_cast<char*>(-1)) return {};
  return WithoutPadding(text);
}

// tigetflag gives -1 for a name that is no flag and 0 for an absent one; both count as false.
bool FlagCapability(const char* name) {
  return tigetflag(name) > 0;
}

// The longest result, with a selector of two digits and three values of 255, is 19 characters and
// fits the buffer.
std::string RgbSequence(int selector, std::uint32_t rgb) {
  char text[32];
  std::snprintf(text, sizeof text, "\x1b[%d;2;%u;%u;%um", selector, (rgb >> 16) & 0xFFu,
                (rgb >> 8) & 0xFFu, rgb & 0xFFu);
  return text;
}

// A default colour yields nothing, so it does not undo a colour set before it.
std::string ColourSequence(const TerminalSequences& s, const std::string& pattern, int selector,
                           const TerminalColour& colour) {
  switch (colour.kind) {
    case TerminalColour::Kind::kDefault:
      return {};
    case TerminalColour::Kind::kIndexed:
      return Filled(pattern, static_cast<int>(colour.value));
    case TerminalColour::Kind::kDirect:
      // An entry with direct colour takes the whole 24-bit number as its parameter; other
      // terminals get the RGB sequence written out, with the selector telling foreground from
      // background.
      if (s.directColourEntry) return Filled(pattern, static_cast<int>(colour.value & 0xFFFFFFu));
      return RgbSequence(selector, colour.value);
  }
  return {};
}

}  // namespace

// Row and column count from 0, as terminfo's cup expects; the %i in the pattern adds the one, so
// MoveTo(0, 0) gives "\x1b[1;1H".
std::string TerminalSequences::MoveTo(int row, int column) const {
  return Filled(cursorAddress, row, column);
}

std::string TerminalSequences::Forward(int columns) const {
  return Filled(cursorForward, columns);
}

// Both lines count from 0 and belong to the region: 0 and 23 give "\x1b[1;24r".
std::string TerminalSequences::ScrollRegion(int top, int bottom) const {
  return Filled(scrollRegion, top, bottom);
}

std::string TerminalSequences::Foreground(const TerminalColour& colour) const {
  return ColourSequence(*this, setForeground, 38, colour);
}

std::string TerminalSequences::Background(const TerminalColour& colour) const {
  return ColourSequence(*this, setBackground, 48, colour);
}

// Below 8 colours both colour patterns stay empty, which ColourDepthOf reports as kNone.
TerminalSequences AnsiSequences(int colourCount) {
  TerminalSequences s;
  s.cursorAddress = "\x1b[%i%p1%d;%p2%dH";
  s.cursorForward = "\x1b[%p1%dC";
  if (colourCount >= 256) {
    // Three ranges in one pattern: colour 3 gives "33", colour 10 gives "92" (9, then 10 - 8) and
    // colour 200 gives "38;5;200".
    s.setForeground = "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";
    s.setBackground = "\x1b[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m";
  } else if (colourCount >= 16) {
    s.setForeground = "\x1b[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m";
    s.setBackground = "\x1b[%?%p1%{8}%<%t4%p1%d%e10%p1%{8}%-%d%;m";
  } else if (colourCount >= 8) {
    s.setForeground = "\x1b[3%p1%dm";
    s.setBackground = "\x1b[4%p1%dm";
  }
  s.resetAttributes = "\x1b[m";
  s.clearScreen = "\x1b[H\x1b[2J";
  s.enterAlternateScreen = "\x1b[?1049h";
  s.exitAlternateScreen = "\x1b[?1049l";
  s.hideCursor = "\x1b[?25l";
  s.showCursor = "\x1b[?25h";
  s.bell = "\a";
  s.enterLineDrawing = "\x1b(0";
  s.exitLineDrawing = "\x1b(B";
  // Each key is paired with itself, so LineDrawingSet sends the key unchanged.
  s.lineDrawingChars = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  s.scrollRegion = "\x1b[%i%p1%d;%p2%dr";
  s.scrollForward = "\n";
  s.colourCount = colourCount;
  return s;
}

// Returns the name of the entry in use, which may be a fallback; note is set only then, and
// failure only when nothing is returned. Passing a status pointer makes setupterm report an error
// instead of ending the program.
std::optional<std::string> SetUpTerminfo(int fd, std::string& failure, std::string& note) {
  const char* name = std::getenv("TERM");
  const std::string term = name != nullptr ? name : "";
  if (term.empty()) {
    failure =
        "TERM is not set, so the terminal's kind is unknown (set it, e.g. TERM=xterm-256color)";
    return std::nullopt;
  }
  int status = 0;
  if (setupterm(term.c_str(), fd, &status) == OK) return term;
  // Without a database the fallbacks could not be found either, so they are not tried.
  if (status == -1) {
    failure = "TERM=" + term + ": no terminfo database";
    return std::nullopt;
  }
  for (const char* fallback : kFallbackTerminals) {
    if (setupterm(fallback, fd, &status) == OK) {
      note = "TERM=" + term + " has no terminfo entry here; drawing as " + fallback;
      return std::string(fallback);
    }
  }
  failure = "TERM=" + term + ": no such terminal in the terminfo database";
  return std::nullopt;
}

void ReleaseTerminfo() {
  // Freeing the current terminal also makes it no longer current.
  if (cur_term != nullptr) del_curterm(cur_term);
}

// Each string is a copy, so the result stays usable after ReleaseTerminfo. A missing capability
// becomes an empty string.
TerminalSequences TerminfoSequences() {
  TerminalSequences s;
  s.cursorAddress = StringCapability("cup");
  s.cursorForward = StringCapability("cuf");
  s.setForeground = StringCapability("setaf");
  s.setBackground = StringCapability("setab");
  s.resetAttributes = StringCapability("sgr0");
  s.clearScreen = StringCapability("clear");
  s.enterAlternateScreen = StringCapability("smcup");
  s.exitAlternateScreen = StringCapability("rmcup");
  s.hideCursor = StringCapability("civis");
  s.showCursor = StringCapability("cnorm");
  s.bell = StringCapability("bel");
  s.enableLineDrawing = StringCapability("enacs");
  s.enterLineDrawing = StringCapability("smacs");
  s.exitLineDrawing = StringCapability("rmacs");
  s.lineDrawingChars = StringCapability("acsc");
  s.scrollRegion = StringCapability("csr");
  s.scrollForward = StringCapability("ind");
  s.colourCount = tigetnum("colors");
  // tigetnum answers with a negative number when the count is absent.
  if (s.colourCount < 0) s.colourCount = 0;
  s.directColourEntry = s.colourCount >= kDirectColourCount;
  s.rgbFlag = FlagCapability("RGB") || FlagCapability("Tc");
  return s;
}

// The colour patterns are tested first: without them the depth is kNone even when colorterm says
// "truecolor". With them, that same value lifts an entry of 256 colours to kDirect.
ColourDepth ColourDepthOf(const TerminalSequences& s, std::string_view colorterm) {
  if (s.setForeground.empty() || s.setBackground.empty()) return ColourDepth::kNone;
  if (s.directColourEntry || s.rgbFlag || colorterm == "truecolor" || colorterm == "24bit") {
    return ColourDepth::kDirect;
  }
  if (s.colourCount >= 256) return ColourDepth::k256;
  if (s.colourCount >= 16) return ColourDepth::k16;
  if (s.colourCount >= 8) return ColourDepth::k8;
  return ColourDepth::kNone;
}

}  // namespace monitor
