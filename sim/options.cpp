// Reads z3815a-sim's arguments; every number is checked for form and range here so that the
// rest of the program never sees an impossible value.
#include "sim/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/fatal_error.h"
#include "sim/civil_time.h"

namespace monitor::sim {

// Turns the argument list into an Options value in one pass from left to right, throwing a
// FatalError through Bad at the first argument it cannot accept. Flags with a value advance the
// index through the value lambda, and the Parse helpers check form and range before a number is
// stored. A repeated single-valued flag keeps its last value, while the flags for spans of time
// add an entry each time. The check for --dir and the sorting of o.vanish wait until all arguments
// are read.
const char* const kUsage =
    "usage: z3815a-sim --dir DIR [--com COM1|COM2] [--trace] [--record FILE] [--seed N]\n"
    "                  [--start-time YYYYMMDDhhmmss] [--holdover] [--silent] [--drop PERCENT]\n"
    "                  [--delay SECONDS] [--garbage PERCENT] [--long-lines PERCENT]\n"
    "                  [--burst BYTES[@SECONDS]] [--lf-only] [--hangup SECONDS[:DOWN]]\n"
    "                  [--vanish SECONDS:FOR]... [--reset-every SECONDS] [--replay FILE]\n"
    "                  [--holdover-at SECONDS:FOR]... [--no-satellites SECONDS:FOR]...\n"
    "                  [--silent-at SECONDS:FOR]... [--pps-jump SECONDS:FOR:NANOSECONDS]...\n"
    "       z3815a-sim -h | --help | -V | --version\n";

namespace {

// The callers depend on this not returning: they go on to use the parsed value without a further
// test.
[[noreturn]] void Bad(const std::string& what) {
  throw FatalError("z3815a-sim: " + what);
}

// Also reads percentages and nanoseconds. The limit is inclusive, and negative numbers are
// refused, so a caller that allows a sign must strip it first.
double ParseSeconds(const std::string& flag, const std::string& text, double limit) {
  double v = 0;
  const auto* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  // from_chars stops at the first character it cannot use, so p != end is what refuses "5s". It
  // also accepts "nan", which passes both range comparisons because they are false for a NaN;
  // isfinite catches it.
  if (text.empty() || ec != std::errc() || p != end || !std::isfinite(v) || v < 0 || v > limit) {
    Bad(flag + " wants a number from 0 to " + std::to_string(static_cast<long>(limit)) +
        ", not \"" + text + "\"");
  }
  return v;
}

// from_chars takes no minus sign for an unsigned type, so "-1" is refused rather than wrapped to a
// huge number; a value too big for 64 bits comes back as an error in ec.
std::uint64_t ParseWhole(const std::string& flag, const std::string& text, std::uint64_t limit) {
  std::uint64_t v = 0;
  const auto* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || v > limit) {
    Bad(flag + " wants a whole number, not \"" + text + "\"");
  }
  return v;
}

// "SECONDS:FOR"; rest gets what follows a second colon, when the caller wants one.
TimeSpan ParseSpan(const std::string& flag, const std::string& text, double limit,
                   std::string* rest = nullptr) {
  const auto colon = text.find(':');
  const auto second = colon == std::string::npos ? colon : text.find(':', colon + 1);
  // A second colon must be there exactly when the caller asked for rest. With rest, "10:5:200"
  // gives from 10, for 5 and rest "200".
  if (colon == std::string::npos || (rest != nullptr) != (second != std::string::npos)) {
    Bad(flag + (rest ? " wants SECONDS:FOR:VALUE" : " wants SECONDS:FOR") + ", not \"" + text +
        "\"");
  }
  TimeSpan span;
  span.fromSeconds = ParseSeconds(flag, text.substr(0, colon), limit);
  // Without a second colon, second is npos and the count is far longer than the text; substr cuts
  // it at the end, so "10:5" still yields "5".
  span.forSeconds = ParseSeconds(flag, text.substr(colon + 1, second - colon - 1), limit);
  if (rest) *rest = text.substr(second + 1);
  return span;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
  constexpr double kMaxSeconds = 1e7;
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Takes the next argument whatever it looks like, so "--dir --trace" names a directory
    // "--trace". Moving i makes the loop skip the value, while flag stays bound to the flag itself
    // for the messages.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) Bad(flag + " needs a value");
      return args[++i];
    };
    ExchangeOptions& x = o.exchange;
    if (flag == "--dir") {
      o.dir = value();
    } else if (flag == "--com") {
      o.com = value();
      if (o.com != "COM1" && o.com != "COM2") Bad("--com is COM1 or COM2, not \"" + o.com + "\"");
    } else if (flag == "--trace") {
      o.trace = true;
    } else if (flag == "--record") {
      o.recordPath = value();
    } else if (flag == "--seed") {
      x.seed = ParseWhole(flag, value(), UINT64_MAX);
    } else if (flag == "--start-time") {
      const std::string& text = value();
      o.startTimeUnix = ParseStartTime(text);
      if (!o.startTimeUnix) Bad("--start-time wants YYYYMMDDhhmmss, not \"" + text + "\"");
    } else if (flag == "--holdover") {
      x.forceHoldover = true;
    } else if (flag == "--holdover-at") {
      x.scenario.holdovers.push_back(ParseSpan(flag, value(), kMaxSeconds));
    } else if (flag == "--silent-at") {
      x.scenario.silences.push_back(ParseSpan(flag, value(), kMaxSeconds));
    } else if (flag == "--no-satellites") {
      x.scenario.noSatellites.push_back(ParseSpan(flag, value(), kMaxSeconds));
    } else if (flag == "--pps-jump") {
      std::string nanoseconds;
      ReceiverScenario::PpsOffset offset;
      offset.span = ParseSpan(flag, value(), kMaxSeconds, &nanoseconds);
      // ParseSeconds refuses negative numbers, so the sign is taken off here and put back below:
      // "0:60:-500" gives a size of 500 and an offset of -5e-7 seconds. A doubled minus is still
      // refused.
      const bool negative = !nanoseconds.empty() && nanoseconds.front() == '-';
      // The answer keeps its 10 characters up to 9 ms either way.
      constexpr double kMaxNanoseconds = 9e6;
      const double size =
          ParseSeconds(flag, negative ? nanoseconds.substr(1) : nanoseconds, kMaxNanoseconds);
      offset.seconds = (negative ? -size : size) * 1e-9;
      x.scenario.ppsOffsets.push_back(offset);
    } else if (flag == "--silent") {
      x.silent = true;
    } else if (flag == "--drop") {
      x.dropPercent = ParseSeconds(flag, value(), 100);
    } else if (flag == "--delay") {
      x.delaySeconds = ParseSeconds(flag, value(), kMaxSeconds);
    } else if (flag == "--garbage") {
      x.garbagePercent = ParseSeconds(flag, value(), 100);
    } else if (flag == "--long-lines") {
      x.longLinesPercent = ParseSeconds(flag, value(), 100);
    } else if (flag == "--burst") {
      const std::string& text = value();
      const auto at = text.find('@');
      BurstOption b;
      // Without an '@', at is npos and substr takes the whole text. The limit of 16777216 bytes
      // bounds the string TakeNext builds in one piece; "500@10" is 500 bytes after 10 seconds.
      b.bytes = static_cast<std::size_t>(ParseWhole(flag, text.substr(0, at), 1 << 24));
      if (at != std::string::npos)
        b.afterSeconds = ParseSeconds(flag, text.substr(at + 1), kMaxSeconds);
      x.burst = b;
    } else if (flag == "--lf-only") {
      x.lfOnly = true;
    } else if (flag == "--hangup") {
      const std::string& text = value();
      const auto colon = text.find(':');
      HangupOption h;
      h.afterSeconds = ParseSeconds(flag, text.substr(0, colon), kMaxSeconds);
      // DOWN is optional: without a colon, downSeconds keeps the default of HangupOption.
      if (colon != std::string::npos) {
        h.downSeconds = ParseSeconds(flag, text.substr(colon + 1), kMaxSeconds);
      }
      o.hangup = h;
    } else if (flag == "--vanish") {
      const std::string& text = value();
      const auto colon = text.find(':');
      // Here the second number is required, unlike for --hangup. A further colon stays in the text
      // after the first one, where ParseSeconds refuses it.
      if (colon == std::string::npos) Bad("--vanish wants SECONDS:FOR, not \"" + text + "\"");
      VanishOption v;
      v.afterSeconds = ParseSeconds(flag, text.substr(0, colon), kMaxSeconds);
      v.forSeconds = ParseSeconds(flag, text.substr(colon + 1), kMaxSeconds);
      o.vanish.push_back(v);
    } else if (flag == "--reset-every") {
      const std::string& text = value();
      const double every = ParseSeconds(flag, text, kMaxSeconds);
      // ParseSeconds lets 0 through, so it has to be refused separately.
      if (every <= 0) Bad("--reset-every wants a number of seconds above 0, not \"" + text + "\"");
      o.resetEverySeconds = every;
    } else if (flag == "--replay") {
      o.replayPath = value();
      // Exchange goes by this flag and not by the bytes, so an empty recording still replaces the
      // normal answers.
      x.replay = true;
    } else if (flag == "--help" || flag == "-h") {
      o.help = true;
    } else if (flag == "--version" || flag == "-V") {
      o.version = true;
    } else {
      Bad("unknown argument \"" + flag + "\"\n" + kUsage);
    }
  }
  // Only the missing --dir is forgiven for help and version; an unknown argument beside them has
  // already thrown.
  if (!o.help && !o.version && o.dir.empty()) Bad(std::string("--dir is required\n") + kUsage);
  // Being stable, the sort keeps entries with the same start in the order they were given.
  std::stable_sort(
      o.vanish.begin(), o.vanish.end(),
      [](const VanishOption& a, const VanishOption& b) { return a.afterSeconds < b.afterSeconds; });
  return o;
}

}  // namespace monitor::sim
