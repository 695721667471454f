// The metrics board and text; see metrics.h.
#include "quillet/metrics.h"

#include <array>
#include <bit>
#include <charconv>
#include <chrono>

namespace monitor {
namespace {

// Carries one consistent set of figures from the writing thread to its readers and turns such a
// set into exposition text. Publish flattens the values into words_ between two steps of
// sequence_, and Read rebuilds them in the same order, trying again until the counter was even and
// unchanged around the copy. MetricsText works on the finished copy alone, so it needs no care
// about threads. TimeCodeUnixSeconds stands apart and shares no state with the board.
struct ReadingMetric {
  std::string_view name;
  std::string_view label;  // its value of the "reading" label on the time metric
  std::string_view help;
};
// Indexed by poll step, in parallel with MetricsValues::readings: a row moved here would put a
// reading under another one's name.
constexpr std::array<ReadingMetric, kReadingCount> kReadingMetrics = {{
    {"quillet_efc", "efc", "EFC (the oscillator's frequency control value) as last read."},
    {"quillet_pps_seconds", "pps", "1PPS time interval to GPS as last read, in seconds."},
    {"quillet_satellites_tracked", "satellites_tracked", "Satellites tracked as last read."},
    {"quillet_holdover_duration_seconds", "holdover",
     "Holdover duration as last read (its last two digits), in seconds; 0 when locked."},
    {"quillet_receiver_time_seconds", "time_code",
     "The receiver's UTC time code as last read, as Unix time (to the minute)."},
    {"quillet_satellites_visible", "satellites_visible",
     "Satellites predicted visible as last read."},
}};
constexpr int kHoldoverStep = 3;

void AppendNumber(std::string& out, double value) {
  // Without a format to_chars gives the shortest text that reads back as the same double, at most
  // 24 characters, so 64 always suffice and the error code needs no test.
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  out.append(text.data(), result.ptr);
}

// Goes out once per metric name, before its samples; a metric with several labelled samples
// therefore calls this once and AppendSample in a loop.
void AppendHead(std::string& out, std::string_view name, std::string_view type,
                std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// Labels are put between the braces as they stand, with no escaping; the callers here build them
// from fixed words.
void AppendSample(std::string& out, std::string_view name, double value,
                  std::string_view labels = {}) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  AppendNumber(out, value);
  out += '\n';
}

void AppendGauge(std::string& out, std::string_view name, std::string_view help, double value) {
  AppendHead(out, name, "gauge", help);
  AppendSample(out, name, value);
}

void AppendCounter(std::string& out, std::string_view name, std::string_view help,
                   std::int64_t value) {
  AppendHead(out, name, "counter", help);
  // A double holds whole numbers exactly up to 2^53, so a count below that is printed without
  // rounding.
  AppendSample(out, name, static_cast<double>(value));
}

}  // namespace

// Each word is stored with release and loaded with acquire: a reader that sees any word of a
// publication under way also sees the odd sequence number before it, and reads again. (No
// fences: the thread sanitizer cannot follow them.)
void MetricsBoard::Publish(const MetricsValues& v) {
  // Relaxed is enough because the one writer is alone in changing the counter. It goes from 0 to 1
  // while the first publication is written and to 2 when it is done.
  const std::uint64_t start = sequence_.load(std::memory_order_relaxed) + 1;
  sequence_.store(start, std::memory_order_relaxed);
  std::size_t i = 0;
  // The order of the put calls is the layout, and Read must take the words in the same order. They
  // come to 6 * 3 + 2 + 4 + 11 = 35, which is kWords; a new field needs a change in all three
  // places.
  const auto put = [&](std::uint64_t word) { words_[i++].store(word, std::memory_order_release); };
  for (const MetricsValues::Reading& r : v.readings) {
    put(r.received ? 1 : 0);
    put(std::bit_cast<std::uint64_t>(r.value));
    put(std::bit_cast<std::uint64_t>(r.atUnixSeconds));
  }
  put(v.portPresent ? 1 : 0);
  put(v.answering ? 1 : 0);
  for (std::int64_t count : {v.recordsLogged, v.bytesReceived, v.lineErrors, v.commandsSent})
    put(static_cast<std::uint64_t>(count));
  for (std::int64_t count : v.events)
    put(static_cast<std::uint64_t>(count));
  // The release makes every word stored above visible to a reader that loads this even number.
  sequence_.store(start + 1, std::memory_order_release);
}

MetricsValues MetricsBoard::Read() const {
  for (;;) {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    // Odd means a publication is half written; the reader spins, which lasts only as long as the
    // writer's few stores.
    if (before % 2 != 0) continue;
    std::size_t i = 0;
    const auto get = [&] { return words_[i++].load(std::memory_order_acquire); };
    MetricsValues v;
    for (MetricsValues::Reading& r : v.readings) {
      r.received = get() != 0;
      r.value = std::bit_cast<double>(get());
      r.atUnixSeconds = std::bit_cast<double>(get());
    }
    v.portPresent = get() != 0;
    v.answering = get() != 0;
    for (std::int64_t* count : {&v.recordsLogged, &v.bytesReceived, &v.lineErrors, &v.commandsSent})
      *count = static_cast<std::int64_t>(get());
    for (std::int64_t& count : v.events)
      count = static_cast<std::int64_t>(get());
    // If the writer started meanwhile and one of its words was picked up, that word's acquire load
    // makes the odd number visible here: before was 2, the counter now reads at least 3, and the
    // mixed copy is dropped.
    if (sequence_.load(std::memory_order_relaxed) == before) return v;
  }
}

std::string MetricsText(const MetricsValues& v) {
  std::string out;
  for (std::size_t step = 0; step < kReadingCount; ++step) {
    const MetricsValues::Reading& r = v.readings[step];
    // A reading that never came is left out, since a 0 would look like a measured value.
    if (!r.received) continue;
    AppendGauge(out, kReadingMetrics[step].name, kReadingMetrics[step].help, r.value);
  }
  bool anyReading = false;
  for (const MetricsValues::Reading& r : v.readings)
    anyReading = anyReading || r.received;
  // The time metric's head is written only when at least one sample will follow it.
  if (anyReading) {
    constexpr std::string_view kTimeName = "quillet_reading_time_seconds";
    AppendHead(out, kTimeName, "gauge", "When each reading last came, as Unix time.");
    for (std::size_t step = 0; step < kReadingCount; ++step) {
      const MetricsValues::Reading& r = v.readings[step];
      if (!r.received) continue;
      AppendSample(out, kTimeName, r.atUnixSeconds,
                   "reading=\"" + std::string(kReadingMetrics[step].label) + "\"");
    }
  }
  const MetricsValues::Reading& holdover = v.readings[kHoldoverStep];
  if (holdover.received) {
    // The same test as the event detector's: any duration above 0 counts as holdover.
    AppendGauge(out, "quillet_holdover", "1 while the receiver is in holdover, else 0.",
                holdover.value > 0.0 ? 1 : 0);
  }
  AppendGauge(out, "quillet_port_present", "1 while the serial port is there, 0 while it is away.",
              v.portPresent ? 1 : 0);
  AppendGauge(out, "quillet_receiver_answering",
              "1 while the receiver answers, 0 after three polls without a byte or with the port "
              "away.",
              v.answering ? 1 : 0);
  AppendCounter(out, "quillet_records_logged_total", "Record lines written to z3801.log.",
                v.recordsLogged);
  AppendCounter(out, "quillet_received_bytes_total", "Bytes received from the receiver.",
                v.bytesReceived);
  AppendCounter(out, "quillet_line_errors_total",
                "Received lines with control bytes in them (other than a line feed).",
                v.lineErrors);
  AppendCounter(out, "quillet_commands_sent_total", "Command lines sent to the receiver.",
                v.commandsSent);
  constexpr std::string_view kEventsName = "quillet_events_total";
  AppendHead(out, kEventsName, "counter",
             "Events detected (and handed to the event program, when one is given), by event.");
  // Kinds that have not occurred are written too, as 0, so each event's series exists from the
  // first scrape.
  for (std::size_t kind = 0; kind < kEventKindCount; ++kind) {
    AppendSample(out, kEventsName, static_cast<double>(v.events[kind]),
                 "event=\"" + std::string(EventName(static_cast<EventKind>(kind))) + "\"");
  }
  return out;
}

bool TimeCodeUnixSeconds(std::string_view code, double& unixSeconds) {
  constexpr std::size_t kDigits = 12;
  // The widths below add up to 12, so this check keeps the pointers inside the text.
  if (code.size() != kDigits) return false;
  std::array<int, 5> fields{};  // year, month, day, hour, minute
  constexpr std::array<std::size_t, 5> widths = {4, 2, 2, 2, 2};
  std::size_t at = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const char* first = code.data() + at;
    const char* last = first + widths[i];
    const auto [end, error] = std::from_chars(first, last, fields[i]);
    // Each field must be digits over its full width. The sign needs its own test: from_chars takes
    // "-1" as a number, and the hour and minute are checked below only against their upper bounds.
    if (error != std::errc() || end != last || *first == '-' || *first == '+') return false;
    at += widths[i];
  }
  using namespace std::chrono;
  const year_month_day date{year{fields[0]}, month{static_cast<unsigned>(fields[1])},
                            day{static_cast<unsigned>(fields[2])}};
  // ok() knows month lengths and leap years, so 30 February is refused.
  if (!date.ok() || fields[3] > 23 || fields[4] > 59) return false;
  const auto at_ = sys_days{date} + hours{fields[3]} + minutes{fields[4]};
  // "197001020304" is one day, 3 hours and 4 minutes after the epoch: 86400 + 10800 + 240 = 97440.
  // On the false returns above unixSeconds is left as it was.
  unixSeconds = static_cast<double>(duration_cast<seconds>(at_.time_since_epoch()).count());
  return true;
}

}  // namespace monitor
