// The log's picture: the data as text for gnuplot and the two-panel script around it.
#include "logtools/log_plot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace monitor::logtools {
namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 7 * kDay;
// A label is two lines of up to 10 characters ("2012-07-04" over "15:30").
constexpr int kPixelsPerTimeLabel = 120;
constexpr double kNanosecondsPerSecond = 1e9;
// Enough digits for any reading the receiver sends (EFC up to 8, the interval 4 significant).
constexpr int kDataDigits = 10;

// to_chars ignores the locale, so the decimal point is always a point, as gnuplot's data needs. At
// ten significant digits the longest text stays well within the 32 bytes.
void AppendNumber(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";  // no reading yet: no point
    return;
  }
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                    std::chars_format::general, kDataDigits);
  out.append(text.data(), result.ptr);
}

// The longest 64-bit value takes 20 characters with its sign.
void AppendNumber(std::string& out, std::int64_t value) {
  std::array<char, 24> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  out.append(text.data(), result.ptr);
}

}  // namespace

std::string LogPlotData(const LogContents& log) {
  std::string out;
  // A guess at the line length that spares most regrowth; longer lines only make the string grow.
  out.reserve(log.records.size() * 32);
  for (std::size_t r = 0; r < log.runStarts.size(); ++r) {
    if (r > 0) out += '\n';
    const auto run = log.Run(r);
    if (log.format == LogFormat::kRecordLog) {
      for (const LogRecord& record : run) {
        AppendNumber(out, record.utcSeconds);
        // Padded to three digits, so that 7 milliseconds follow the seconds as ".007" and not
        // ".7".
        std::array<char, 8> millis{};
        std::snprintf(millis.data(), millis.size(), ".%03u", unsigned{record.utcMillisecond});
        out += millis.data();
        out += ' ';
        AppendNumber(out, record.efc);
        out += ' ';
        AppendNumber(out, record.ppsSeconds * kNanosecondsPerSecond);
        out += '\n';
      }
      continue;
    }
    // Takes one group of neighbours with the same logged minute at a time; i jumps to the next
    // group at the end. Groups do not reach across runs, so a minute cut by a gap is spread
    // separately on each side.
    for (std::size_t i = 0; i < run.size();) {
      std::size_t sameMinute = i + 1;
      while (sameMinute < run.size() && run[sameMinute].utcSeconds == run[i].utcSeconds) {
        ++sameMinute;
      }
      // Whole seconds: the middles of equal shares of the minute.
      const auto count = static_cast<std::int64_t>(sameMinute - i);
      for (std::size_t k = i; k < sameMinute; ++k) {
        const auto share = static_cast<std::int64_t>(k - i);
        // Two records in a minute land at 15 and 45 seconds, four at 7, 22, 37 and 52, and a lone
        // one at 30. As 2 * share + 1 is below 2 * count, the offset stays under 60 and no point
        // enters the next minute.
        AppendNumber(out, run[k].utcSeconds + kMinute * (2 * share + 1) / (2 * count));
        out += ' ';
        AppendNumber(out, run[k].efc);
        out += ' ';
        AppendNumber(out, run[k].ppsSeconds * kNanosecondsPerSecond);
        out += '\n';
      }
      i = sameMinute;
    }
  }
  return out;
}

std::int64_t TimeTickSeconds(std::int64_t spanSeconds, int widthPixels) {
  // Must stay in ascending order, because the first step that fits is returned.
  static constexpr std::array<std::int64_t, 16> kSteps = {
      kMinute,  2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
      kHour,    2 * kHour,   3 * kHour,   6 * kHour,    12 * kHour,   kDay,
      2 * kDay, kWeek,       2 * kWeek,   4 * kWeek};
  // At least two, since a plot 100 pixels wide would otherwise give 0 and no step could fit.
  const std::int64_t labels = std::max(2, widthPixels / kPixelsPerTimeLabel);
  for (std::int64_t step : kSteps) {
    // For a day at 1200 pixels there is room for 10 labels: two hours would give 12, three hours
    // give 8, so the step is 10800.
    if (spanSeconds / step < labels) return step;
  }
  // Past four-week steps, whole weeks are counted. 400 days at 1200 pixels give 5 + 1 = 6 weeks,
  // and so 9 steps; the added one makes up for the division rounding down.
  const std::int64_t weeks = spanSeconds / (labels * kWeek) + 1;
  return weeks * kWeek;
}

std::string LogPlotScript(const LogContents& log, std::string_view logName, PlotSize size) {
  const std::int64_t first = log.records.front().utcSeconds;
  // A record of the minute log may be drawn up to 59 seconds after its logged minute, so the axis
  // runs a minute further. This also gives a log of one record a range that is not empty.
  const std::int64_t last = log.records.back().utcSeconds + kMinute;
  const std::int64_t tick = TimeTickSeconds(last - first, size.widthPixels);
  const std::string style = log.records.size() <= kMostRecordsWithPoints
                                ? "linespoints pointtype 7 pointsize 0.5"
                                : "lines";
  std::string title = std::string(logName) + ": " + std::to_string(log.records.size()) +
                      (log.records.size() == 1 ? " record" : " records");
  if (log.skippedLines > 0) {
    title += ", " + std::to_string(log.skippedLines) +
             (log.skippedLines == 1 ? " line skipped" : " lines skipped");
  }

  std::string s;
  // noenhanced keeps gnuplot from reading an underscore or caret in the log's name as a subscript
  // or superscript.
  s += "set terminal png size " + std::to_string(size.widthPixels) + "," +
       std::to_string(size.heightPixels) + " noenhanced\n";
  s += "set xdata time\n";
  s += "set timefmt '%s'\n";
  // Steps of a day or more need no time of day. The other format is in double quotes because
  // gnuplot turns \n into a line break only there.
  s += tick >= kDay ? "set format x '%Y-%m-%d'\n" : "set format x \"%Y-%m-%d\\n%H:%M\"\n";
  s += "set xrange [" + std::to_string(first) + ":" + std::to_string(last) + "]\n";
  s += "set xtics " + std::to_string(tick) + "\n";
  s += "set grid\n";
  // Equal margins keep the two panels' time axes one above the other.
  s += "set lmargin 12\nset rmargin 4\n";
  s += "set key top right opaque\n";
  // The title holds the log's name, so it goes through GnuplotLabel, which keeps quotes and line
  // breaks in it from ending the command.
  s += "set multiplot layout 2,1 title " + GnuplotLabel(title) + "\n";
  s += "set ylabel 'EFC'\n";
  // Six significant digits would print 1234567 and 1234568 alike; ten keep close EFC ticks apart.
  // The setting also holds for the second panel.
  s += "set format y '%.10g'\n";
  s += "plot " + std::string(kDataFileVariable) + " using 1:2 with " + style +
       " linecolor rgb '#b03060' title 'EFC control value'\n";
  s += "set ylabel '1PPS time interval (ns)'\n";
  // Set after the first plot, so only the lower panel carries it.
  s += "set xlabel 'UTC'\n";
  s += "plot " + std::string(kDataFileVariable) + " using 1:3 with " + style +
       " linecolor rgb '#2050c0' title '1PPS time interval'\n";
  // Closes the page that both plots share, so that the picture is finished.
  s += "unset multiplot\n";
  return s;
}

}  // namespace monitor::logtools
