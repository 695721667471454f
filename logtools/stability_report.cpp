// Formatting the stability figures for people, for tools and for gnuplot.
#include "logtools/stability_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "logtools/confidence.h"

namespace monitor::logtools {
namespace {

// Turns stability rows and phase samples into text: a table, CSV, a plain list of phases, and the
// data and script for gnuplot. Each public function that returns text builds one string, mostly
// through small append helpers that differ in how they show a missing value: a dash in the table,
// an empty field in CSV, NaN for gnuplot. kStatistics drives both the table and the plot data, and
// the column numbers in StabilityPlotScript depend on its order.
void AppendShortest(std::string& out, double value) {
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  out.append(text.data(), result.ptr);
}

// The values go straight to snprintf's variable arguments, so each must match its conversion in
// format; a std::string has to be passed as c_str().
template <typename... Values>
void AppendFormatted(std::string& out, const char* format, Values... values) {
  std::array<char, 200> line{};
  const int n = std::snprintf(line.data(), line.size(), format, values...);
  // n is the length the whole text needs, which can exceed the buffer. The minimum keeps the copy
  // to what was written: a text of 250 characters is cut to 199.
  if (n > 0)
    out.append(line.data(), std::min<std::size_t>(static_cast<std::size_t>(n), line.size() - 1));
}

// A value in a 12-wide column, "-" when there is none.
void AppendColumn(std::string& out, double value, const char* format = " %11.4e") {
  if (std::isnan(value)) {
    AppendFormatted(out, " %11s", "-");
  } else {
    AppendFormatted(out, format, value);
  }
}

// The comma comes first and is written for NaN too, so a missing value leaves an empty field and
// later columns stay in place.
void AppendCsvValue(std::string& out, double value) {
  out += ',';
  if (!std::isnan(value)) AppendShortest(out, value);
}

// Member pointers let one loop read the same kind of figure for every statistic, as in
// row.*statistic.value.
struct Statistic {
  const char* title;
  const char* column;
  double StabilityRow::*value;
  Bounds StabilityRow::*bounds;
  std::size_t StabilityRow::*terms;
  double StabilityRow::*edf;
};

// The time deviation is the modified deviation scaled by tau, so it shares that one's terms and
// degrees of freedom. Reordering the entries moves the plot data's columns, and the script must
// follow.
constexpr Statistic kStatistics[] = {
    {"Overlapping Allan deviation", "ADEV", &StabilityRow::adev, &StabilityRow::adevBounds,
     &StabilityRow::adevTerms, &StabilityRow::adevEdf},
    {"Modified Allan deviation", "MDEV", &StabilityRow::mdev, &StabilityRow::mdevBounds,
     &StabilityRow::mdevTerms, &StabilityRow::mdevEdf},
    {"Time deviation", "TDEV (s)", &StabilityRow::tdevSeconds, &StabilityRow::tdevBounds,
     &StabilityRow::mdevTerms, &StabilityRow::mdevEdf},
    {"Overlapping Hadamard deviation", "HDEV", &StabilityRow::hdev, &StabilityRow::hdevBounds,
     &StabilityRow::hdevTerms, &StabilityRow::hdevEdf}};

void AppendPlotValue(std::string& out, double value) {
  out += ' ';
  // False for NaN as well as for zero and negative values, so one test catches all that a log axis
  // cannot show.
  if (value > 0) {
    AppendShortest(out, value);
  } else {
    out += "NaN";
  }
}

}  // namespace

std::string StabilityText(const std::vector<StabilityRow>& rows, double confidence) {
  std::string out(kWhatIsMeasured);
  // confidence is a fraction: 0.95 is printed as 95 %.
  AppendFormatted(out,
                  "\nLower and upper: the %g %% confidence interval, from the chi-squared "
                  "distribution with EDF degrees of freedom for the noise named.\n",
                  confidence * 100);
  for (const Statistic& statistic : kStatistics) {
    AppendFormatted(out, "\n%s\n", statistic.title);
    AppendFormatted(out, "%12s %11s %11s %11s %11s %11s  %s\n", "tau (s)", statistic.column,
                    "lower", "upper", "terms", "EDF", "noise");
    for (const StabilityRow& row : rows) {
      AppendFormatted(out, "%12.6g", row.tauSeconds);
      AppendColumn(out, row.*statistic.value);
      AppendColumn(out, (row.*statistic.bounds).lower);
      AppendColumn(out, (row.*statistic.bounds).upper);
      AppendFormatted(out, " %11zu", row.*statistic.terms);
      AppendColumn(out, row.*statistic.edf, " %11.4g");
      // The temporary string gives %s a terminated text and lives until the call is over.
      AppendFormatted(out, "  %s\n", std::string(NoiseName(row.noiseAlpha)).c_str());
    }
  }
  return out;
}

std::string StabilityCsv(const std::vector<StabilityRow>& rows) {
  // The names must match the order of the appends below, 20 columns in all. That order is written
  // out by hand and does not follow kStatistics.
  std::string out =
      "tau_s,adev,mdev,tdev_s,adev_terms,mdev_terms,hdev,hdev_terms,noise_alpha,adev_edf,"
      "adev_lower,adev_upper,mdev_edf,mdev_lower,mdev_upper,tdev_lower_s,tdev_upper_s,hdev_edf,"
      "hdev_lower,hdev_upper\n";
  for (const StabilityRow& row : rows) {
    AppendShortest(out, row.tauSeconds);
    for (double value : {row.adev, row.mdev, row.tdevSeconds})
      AppendCsvValue(out, value);
    out += "," + std::to_string(row.adevTerms) + "," + std::to_string(row.mdevTerms);
    AppendCsvValue(out, row.hdev);
    out += "," + std::to_string(row.hdevTerms) + "," + std::to_string(row.noiseAlpha);
    // There is no separate degrees of freedom column for the time deviation, as mdev_edf serves
    // both.
    for (double value :
         {row.adevEdf, row.adevBounds.lower, row.adevBounds.upper, row.mdevEdf,
          row.mdevBounds.lower, row.mdevBounds.upper, row.tdevBounds.lower, row.tdevBounds.upper,
          row.hdevEdf, row.hdevBounds.lower, row.hdevBounds.upper}) {
      AppendCsvValue(out, value);
    }
    out += '\n';
  }
  return out;
}

std::string PhaseText(std::span<const double> phaseSeconds) {
  std::string out;
  out.reserve(phaseSeconds.size() * 12);
  for (double x : phaseSeconds) {
    // Written by hand because to_chars would give "nan" in lower case.
    if (std::isnan(x)) {
      out += "NaN";
    } else {
      AppendShortest(out, x);
    }
    out += '\n';
  }
  return out;
}

std::string StabilityPlotData(const std::vector<StabilityRow>& rows) {
  std::string out;
  for (const StabilityRow& row : rows) {
    AppendShortest(out, row.tauSeconds);
    // Column 1 is tau, and statistic k, counted from 0, takes columns 2 + 3k to 4 + 3k. The
    // Hadamard deviation, k = 3, is therefore in 11, 12 and 13.
    for (const Statistic& statistic : kStatistics) {
      AppendPlotValue(out, row.*statistic.value);
      AppendPlotValue(out, (row.*statistic.bounds).lower);
      AppendPlotValue(out, (row.*statistic.bounds).upper);
    }
    out += '\n';
  }
  return out;
}

bool HasPointToDraw(const std::vector<StabilityRow>& rows) {
  for (const StabilityRow& row : rows) {
    // Comparisons with NaN are false, so missing values need no test of their own; an empty list
    // gives false.
    if (row.adev > 0 || row.mdev > 0 || row.tdevSeconds > 0 || row.hdev > 0) return true;
  }
  return false;
}

std::string StabilityPlotScript(std::string_view title, PlotSize size) {
  const std::string data(kDataFileVariable);
  std::string s;
  // With noenhanced, an underscore or caret in the title is drawn as it stands instead of as
  // markup.
  s += "set terminal png size " + std::to_string(size.widthPixels) + "," +
       std::to_string(size.heightPixels) + " noenhanced\n";
  s += "set title " + GnuplotLabel(title) + "\n";
  s += "set logscale x\nset logscale y\nset logscale y2\n";
  s += "set xlabel 'tau (s)'\n";
  s += "set ylabel 'ADEV, MDEV, HDEV'\n";
  s += "set y2label 'TDEV (s)'\n";
  s += "set format x '%g'\nset format y '%.0e'\nset format y2 '%.0e'\n";
  // The left axis must not mirror its tics, since the right-hand side carries the time deviation's
  // own scale.
  s += "set ytics nomirror\nset y2tics\n";
  s += "set grid xtics ytics mxtics mytics\n";
  s += "set key top right opaque\n";
  s += "set bars small\n";
  // The four columns are x, y, lower and upper, as yerrorlines expects. Each backslash before a
  // line end continues the one plot command, so the last curve must come without it.
  s += "plot " + data +
       " using 1:2:3:4 axes x1y1 with yerrorlines pointtype 7 linecolor rgb '#b03060' title "
       "'overlapping Allan deviation', \\\n";
  s += "     " + data +
       " using 1:5:6:7 axes x1y1 with yerrorlines pointtype 5 linecolor rgb '#2050c0' title "
       "'modified Allan deviation', \\\n";
  s += "     " + data +
       " using 1:11:12:13 axes x1y1 with yerrorlines pointtype 13 linecolor rgb '#c08000' "
       "title 'overlapping Hadamard deviation', \\\n";
  s += "     " + data +
       " using 1:8:9:10 axes x1y2 with yerrorlines pointtype 9 linecolor rgb '#208040' title "
       "'time deviation (s, right axis)'\n";
  return s;
}

}  // namespace monitor::logtools
