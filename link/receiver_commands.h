// What the programs send to the HP Z3815A and the framing it answers with.
#pragma once

#include <string_view>

namespace monitor {

inline constexpr std::string_view kPrompt = "scpi > ";
inline constexpr std::string_view kClearStatus = "*CLS";
inline constexpr std::string_view kSelectTimeCodeF2 = ":PTIM:TCOD:FORM F2";
inline constexpr std::string_view kStatusPageQuery = ":SYST:STAT?";

}  // namespace monitor
