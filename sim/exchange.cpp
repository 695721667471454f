// Framing: prompt, then per command line its echo with a line end, for a query one answer line,
// then the prompt again. Misbehaviours are applied here so that they are as deterministic as the
// readings: each draws from its own generator, so switching one on leaves the others' patterns.
#include "sim/exchange.h"

#include <cmath>
#include <utility>

namespace monitor::sim {
namespace {

// Assembles received bytes into command lines and turns each into queued emissions, which the
// caller draws with TakeNext at the times NextDueSeconds gives. Receive collects up to a CR,
// HandleLine queues echo, answer and prompt, and Answer gets the readings from the model. The
// queue is strictly first in, first out, so a delayed answer also holds back the prompt behind it.
// Silent mode queues nothing, and replay mode queues just the recorded bytes, once.
constexpr std::string_view kSetFormF2 = ":PTIM:TCOD:FORM F2";
constexpr std::string_view kStatusQuery = ":SYST:STAT?";
constexpr int kGarbageMinBytes = 3;
constexpr int kGarbageMaxBytes = 40;
constexpr int kLongLineMinChars = 100;
constexpr int kLongLineMaxChars = 300;
constexpr std::size_t kBurstLineChars = 78;
// Our own wording. It starts with a line end, as a receiver that restarts leaves whatever line it
// was on; no line ends in a number, so a monitor reads none from it.
constexpr std::string_view kPowerUpBanner[] = {
    "",
    "HP Z3815A GPS time and frequency reference",
    "Power-up self test: OK",
    "Time code form: day of year",
    "Waiting for the oven and the satellites",
};

// A NaN becomes 0 too, because fmax returns its other operand.
std::int64_t WholeSeconds(double unix) {
  // Far beyond any real date; keeps the conversion defined.
  return static_cast<std::int64_t>(std::floor(std::fmin(std::fmax(unix, 0.0), 253402300799.0)));
}

}  // namespace

Exchange::Exchange(const ExchangeOptions& options, double unixAtStart, std::string replayBytes)
    : options_(options),
      unixAtStart_(unixAtStart),
      replayBytes_(std::move(replayBytes)),
      model_(options.seed, options.forceHoldover, options.scenario),
      dropRandom_(options.seed ^ 0xD809ULL),
      garbageRandom_(options.seed ^ 0x6A5BA6EULL),
      longLineRandom_(options.seed ^ 0x1096ULL) {}

void Exchange::Queue(std::string bytes, std::string kind, std::string command, double notBefore) {
  queue_.push_back(
      Emission{std::move(bytes), std::move(kind), std::move(command), notBefore, true});
}

void Exchange::Start(double now) {
  if (options_.silent || options_.replay) return;
  Queue(std::string(kPrompt), "prompt", "", now);
}

// Unlike Reset, this keeps the chosen time code form. replayStarted_ and burstSent_ survive both,
// so a new connection brings neither a second replay nor a second burst.
void Exchange::Reconnect(double now) {
  queue_.clear();
  line_.clear();
  Start(now);
}

void Exchange::Reset(double now) {
  queue_.clear();
  line_.clear();
  formF2_ = false;
  if (options_.silent || options_.replay) return;
  std::string banner;
  for (std::string_view line : kPowerUpBanner) {
    banner += line;
    banner += LineEnd();
  }
  Queue(std::move(banner), "banner", "", now);
  Queue(std::string(kPrompt), "prompt", "", now);
}

void Exchange::DropPending() {
  queue_.clear();
}

void Exchange::Receive(std::string_view bytes, double now) {
  if (options_.silent) return;
  // Bytes that arrive in a silence are discarded whole. What line_ held before stays and joins the
  // bytes that come afterwards, and emissions already queued still go out.
  for (const TimeSpan& span : options_.scenario.silences)
    if (span.Holds(now)) return;
  for (char ch : bytes) {
    // Only CR ends a line, so CR LF counts as one end and a lone LF as none.
    if (ch == '\n') continue;
    if (ch != '\r') {
      if (line_.size() < kMaxCommandBytes) line_ += ch;
      continue;
    }
    std::string line = std::exchange(line_, {});
    if (options_.replay) {
      // The first complete line, whatever it says, releases the recording; later ones are
      // swallowed without an echo.
      if (!replayStarted_) {
        replayStarted_ = true;
        Queue(replayBytes_, "replay", line, now);
      }
      continue;
    }
    HandleLine(line, now);
  }
}

// Matches the whole line exactly, case and spaces included. Anything else gives nothing, and
// HandleLine then sends only the echo and the prompt.
std::optional<std::string> Exchange::Answer(const std::string& command, double now) {
  const std::int64_t unix = WholeSeconds(unixAtStart_ + now);
  if (command == ":DIAG:ROSC:EFC:ABS?") return model_.EfcAnswer(now);
  if (command == ":PTIM:TINT?") return model_.TimeIntervalAnswer(now);
  if (command == ":PTIM:GPS:SAT:TRAC:COUN?") return model_.TrackedAnswer(now);
  if (command == ":ROSC:HOLD:DUR?") return model_.HoldoverAnswer(now);
  if (command == ":PTIM:TCOD?") return model_.TimeCodeAnswer(now, unix, formF2_);
  if (command == ":PTIM:GPS:SAT:VIS:PRED:COUN?") return model_.VisibleAnswer(now);
  if (command == kStatusQuery) {
    std::string page;
    const auto lines = model_.StatusPage(now, unix);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Line ends go between the lines only, since HandleLine adds the last one.
      if (i) page += LineEnd();
      page += lines[i];
    }
    return page;
  }
  return std::nullopt;
}

void Exchange::HandleLine(const std::string& line, double now) {
  Queue(line + LineEnd(), "echo", line);
  if (line == kSetFormF2) formF2_ = true;
  const auto answer = Answer(line, now);
  if (answer) {
    // The draw happens only when the option is on. A dropped answer leaves an entry without bytes
    // that is due at once, so the answer delay is skipped as well.
    if (options_.dropPercent > 0 && dropRandom_.Percent(options_.dropPercent)) {
      Queue("", "dropped", line);
    } else {
      // The delay runs from the arrival of the command, not from the answer before: with a delay
      // of 2, two queries received at 10 are both due at 12.
      Queue(*answer + LineEnd(), "answer", line, now + options_.delaySeconds);
    }
    if (options_.longLinesPercent > 0 && longLineRandom_.Percent(options_.longLinesPercent)) {
      std::string text;
      const int n = longLineRandom_.Between(kLongLineMinChars, kLongLineMaxChars);
      for (int i = 0; i < n; ++i)
        text += static_cast<char>(longLineRandom_.Between(32, 126));
      Queue(text + LineEnd(), "long-line", line);
    }
    if (options_.garbagePercent > 0 && garbageRandom_.Percent(options_.garbagePercent)) {
      std::string bytes;
      const int n = garbageRandom_.Between(kGarbageMinBytes, kGarbageMaxBytes);
      for (int i = 0; i < n; ++i)
        bytes += static_cast<char>(garbageRandom_.Between(0, 255));
      Queue(bytes, "garbage", line);
    }
  }
  Queue(std::string(kPrompt), "prompt", "");
}

std::optional<Emission> Exchange::TakeNext(double now) {
  // The burst bypasses the queue and overtakes whatever waits there; clearing the queue does not
  // cancel it.
  if (options_.burst && !burstSent_ && now >= options_.burst->afterSeconds) {
    burstSent_ = true;
    // Printable lines, so that a monitor that survives the burst shows what it got.
    std::string bytes;
    // Each line is 78 equal letters, CR and LF, and the letter advances every 80 bytes, returning
    // to A after 26 lines. A burst of 100 bytes is 78 A's, CR, LF and 20 B's, cut at exactly the
    // size asked for.
    for (std::size_t i = 0; bytes.size() < options_.burst->bytes; ++i) {
      const std::size_t column = i % (kBurstLineChars + 2);
      bytes += column == kBurstLineChars ? '\r'
               : column == kBurstLineChars + 1
                   ? '\n'
                   : static_cast<char>('A' + i / (kBurstLineChars + 2) % 26);
    }
    return Emission{std::move(bytes), "burst", "", now, false};
  }
  if (queue_.empty() || queue_.front().notBeforeSeconds > now) return std::nullopt;
  Emission e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

std::optional<double> Exchange::NextDueSeconds() const {
  std::optional<double> due;
  // Only the front entry counts, as TakeNext never looks past it, even if a later one has an
  // earlier time.
  if (!queue_.empty()) due = queue_.front().notBeforeSeconds;
  if (options_.burst && !burstSent_) {
    due = due ? std::fmin(*due, options_.burst->afterSeconds) : options_.burst->afterSeconds;
  }
  return due;
}

}  // namespace monitor::sim
