// Texts the simulator writes about itself: one JSON object per event for --record, one readable
// line per event for --trace.
#pragma once

#include <string>
#include <string_view>

namespace monitor::sim {

// {"t": ..., "dir": ..., "hex": ..., "kind": ..., "command": ...} and a line feed.
std::string RecordLine(double seconds, std::string_view dir, std::string_view bytes,
                       std::string_view kind, std::string_view command);
// "[   12.345] tx answer  +1.234E-08\r\n" with control and 8-bit bytes escaped, and a line feed.
std::string TraceLine(double seconds, std::string_view dir, std::string_view bytes,
                      std::string_view kind);

}  // namespace monitor::sim
