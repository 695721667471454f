// Writes a z3801.log as Quillet would log the receiver simulator's readings over a long run, in a
// moment instead of in real time: for the log commands' benchmark and the README's pictures.
//
//   simulated_log [--records N] [--poll SECONDS] [--seed N] [--start-time YYYYMMDDhhmmss]
//                 [--run-on-every K] > z3801.log
//
// Each record pairs the time code of poll step 4 of one rotation with the EFC and 1PPS answers of
// steps 0 and 1 of the next, cut as Quillet cuts them. --run-on-every K leaves out the 1PPS answer
// of every K-th record, so its line runs on into the next one, as a lost reply does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/civil_time.h"
#include "sim/receiver_model.h"

namespace {

constexpr int kStepsPerRotation = 6;
constexpr int kTimeCodeStep = 4;

std::string Last(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

// The 1PPS piece: the last 10 characters when the tenth from the end is a sign, else the last 9.
std::string IntervalPiece(const std::string& answer) {
  if (answer.size() >= 10) {
    const char c = answer[answer.size() - 10];
    if (c == '+' || c == '-') return Last(answer, 10);
  }
  return Last(answer, 9);
}

[[noreturn]] void Usage() {
  std::fputs(
      "usage: simulated_log [--records N] [--poll SECONDS] [--seed N]\n"
      "                     [--start-time YYYYMMDDhhmmss] [--run-on-every K]\n",
      stderr);
  std::exit(2);
}

long Number(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) Usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  long records = 1000;
  long pollSeconds = 1;
  long seed = 1;
  long runOnEvery = 0;
  std::int64_t startUnix = 1341415800;  // 2012-07-04 15:30 UTC
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (option == "--records") {
      records = Number(value);
    } else if (option == "--poll") {
      pollSeconds = Number(value);
    } else if (option == "--seed") {
      seed = Number(value);
    } else if (option == "--run-on-every") {
      runOnEvery = Number(value);
    } else if (option == "--start-time") {
      const auto parsed = monitor::sim::ParseStartTime(value);
      if (!parsed) Usage();
      startUnix = *parsed;
    } else {
      Usage();
    }
  }
  // Keeps every simulated time well inside what a double holds exactly and an int64 takes.
  constexpr long kMostRecords = 1000000000;
  constexpr long kLongestPollSeconds = 86400;
  if (pollSeconds < 1 || pollSeconds > kLongestPollSeconds || records > kMostRecords) Usage();

  monitor::sim::ReceiverModel model(static_cast<std::uint64_t>(seed), false);
  std::string out = "UTC,EFC,PPS\r\n";
  const double poll = static_cast<double>(pollSeconds);
  for (long k = 0; k < records; ++k) {
    const double rotation = static_cast<double>(k * kStepsPerRotation) * poll;
    const double timeCodeAt = rotation + kTimeCodeStep * poll;
    const auto unix = startUnix + static_cast<std::int64_t>(timeCodeAt);
    const std::string timeCode = model.TimeCodeAnswer(timeCodeAt, unix, true);
    const std::string efc = model.EfcAnswer(rotation + kStepsPerRotation * poll);
    const std::string interval =
        model.TimeIntervalAnswer(rotation + (kStepsPerRotation + 1) * poll);
    out += timeCode.substr(2, 12) + "," + Last(efc, 8) + ",";
    if (runOnEvery > 0 && k % runOnEvery == runOnEvery - 1) continue;
    out += IntervalPiece(interval) + "\r\n";
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
