// "The console": the terminal the program was started from.
#pragma once

#include <string_view>

namespace monitor {

bool StandardInputAndOutputAreTerminals();
// Writes to standard output at once (no buffering left behind).
void WriteConsole(std::string_view text);
// The ANSI clear-and-home sequence, only when standard output is a terminal.
void ClearConsole();

}  // namespace monitor
