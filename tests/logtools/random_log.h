// A z3801.log of random lines for tests that cut a log into pieces: records that share their
// minute or move on, lines that ran on over a lost reply, garbage, blank lines and headers, with
// CR LF or LF alone, and now and then a last line still being written.
#pragma once

#include <cstddef>
#include <random>
#include <string>

#include "logtools/log_reader.h"

namespace monitor::logtools {

inline std::string RandomLog(std::mt19937& random, std::size_t lines) {
  std::string log = random() % 2 ? "UTC,EFC,PPS\r\n" : "";
  int minute = 0;
  auto utc = [&] {
    char field[16];
    std::snprintf(field, sizeof field, "2012070%d%02d%02d", 4 + minute / 1440 % 5, minute / 60 % 24,
                  minute % 60);
    return std::string(field);
  };
  for (std::size_t i = 0; i < lines; ++i) {
    if (random() % 4 == 0) ++minute;
    const auto kind = random() % 20;
    std::string line;
    if (kind < 14) {
      line = utc() + ",+" + std::to_string(5000 + random() % 100) + ",-" +
             std::to_string(random() % 10) + "." + std::to_string(random() % 1000) + "E-09";
    } else if (kind == 14) {
      line = utc() + ",+5001," + utc() + ",+5002,+1.5E-09";  // ran on: two samples held
    } else if (kind == 15) {
      line = "garbage " + std::to_string(random());
    } else if (kind == 16) {
      line = "";
    } else if (kind == 17) {
      line = std::string(kLogHeader);
    } else if (kind == 18) {
      line = utc() + ",+5001,";  // a reply lost at the end
    } else {
      line = std::string(random() % 300, 'x');  // long enough to cross small pieces
    }
    log += line + (random() % 3 ? "\r\n" : "\n");
  }
  if (random() % 3 == 0) log += utc() + ",+5003,+2.0E-09";  // still being written
  return log;
}

}  // namespace monitor::logtools
