// The receiver's answer to the status query as Tessel gets it (echo, about 1.7 kB of page,
// prompt), for the benchmarks that feed status pages from memory or through a pseudo-terminal.
#pragma once

#include <string>

namespace monitor {

// Builds a fresh string on each call from the echoed command, the page lines and the prompt, so a
// caller may alter its own copy.
inline std::string StatusAnswer() {
  std::string answer = ":SYST:STAT?\r\n";
  // PageLink in the frame benchmark searches the page for "UTC 17:56:4" and steps the digit after
  // it, 11 characters on. Keep that text if the page is edited: a failed search gives npos, and
  // npos + 11 wraps round to index 10, the '?' of the echo.
  const char* lines[] = {
      "---------------------------- Receiver Status ---------------------------------",
      "SYNCHRONIZATION ........................................... [ Outputs Valid ]",
      "SmartClock Mode ___________________________  Reference Outputs _______________",
      ">> Locked to GPS: stable for 3 days          TFOM     3             FFOM     0",
      "   Recovery                                  1PPS TI +7.5 ns relative to GPS",
      "   Holdover                                  HOLD THR 1.000 us",
      "   Power-up                                  Holdover Uncertainty ____________",
      "                                             Predict  55.8 us/initial 24 hrs",
      "",
      "ACQUISITION .............................................. [ GPS 1PPS Valid ]",
      "Tracking: 6 ____________________   Not Tracking: 3 ______   Time ____________",
      "PRN  El  Az  SS                    PRN  El  Az              UTC 17:56:44",
      "  2  45 120  52                      9  12 300              31 Jan 1996",
      "  5  30  60  48                     21   8 210              ELEV MASK 10 deg",
      " 14  70 250  55                     30   3  15              ANT DLY 0 ns",
      " 16  22 180  41                                             Position ________",
      " 18  15  95  38                                             N  37:19:34.746",
      " 25  60 330  50                                             W 121:59:50.502",
      "                                                            +34.14 m (MSL)",
      "",
      "HEALTH MONITOR ..................................................... [ OK ]",
      "Self Test: OK  Int Pwr: OK  Oven Pwr: OK  OCXO: OK  EFC: OK  GPS Rcv: OK",
  };
  // Every line gets its own CR LF, so an empty entry becomes a bare line end.
  for (const char* line : lines)
    answer += std::string(line) + "\r\n";
  // The prompt has no line end. The last '\n' therefore closes the page, and PageLink relies on
  // this when it swaps letter case only between the first and last '\n'.
  return answer + "scpi > ";
}

}  // namespace monitor
