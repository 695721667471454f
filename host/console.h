// "The console": the terminal the program was started from.
#pragma once

#include <functional>
#include <string_view>

namespace monitor {

bool StandardInputAndOutputAreTerminals();
// Writes text to fd, waiting while it takes it, but gives up the rest once it has taken nothing
// for a few seconds (a terminal nobody reads: a stalled SSH link, a paused pane), so that a way
// out never hangs on it. Returns whether all was written.
bool WriteUnlessStalled(int fd, std::string_view text);
// Writes to standard output at once (no buffering left behind), unless stalled as above.
void WriteConsole(std::string_view text);
// The ANSI clear-and-home sequence, only when standard output is a terminal.
void ClearConsole();

// A host that draws in the console itself (the text terminal) gives it back before anything else
// is written there, so that a report lands on the normal screen: reclaim runs once, before the
// next WriteConsole or ClearConsole. An empty function withdraws it. Main thread only.
void SetConsoleReclaimer(std::function<void()> reclaim);

}  // namespace monitor
