// Formatting the stability figures for people, for tools and for gnuplot.
#include "logtools/stability_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace monitor::logtools {
namespace {

void AppendShortest(std::string& out, double value) {
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  out.append(text.data(), result.ptr);
}

template <typename... Values>
void AppendFormatted(std::string& out, const char* format, Values... values) {
  std::array<char, 160> line{};
  const int n = std::snprintf(line.data(), line.size(), format, values...);
  if (n > 0)
    out.append(line.data(), std::min<std::size_t>(static_cast<std::size_t>(n), line.size() - 1));
}

}  // namespace

std::string StabilityText(const std::vector<StabilityRow>& rows) {
  std::string out;
  AppendFormatted(out, "%12s %12s %12s %12s %11s %11s\n", "tau (s)", "ADEV", "MDEV", "TDEV (s)",
                  "ADEV terms", "MDEV terms");
  for (const StabilityRow& row : rows) {
    AppendFormatted(out, "%12.6g %12.4e %12.4e %12.4e %11zu %11zu\n", row.tauSeconds, row.adev,
                    row.mdev, row.tdevSeconds, row.adevTerms, row.mdevTerms);
  }
  return out;
}

std::string StabilityCsv(const std::vector<StabilityRow>& rows) {
  std::string out = "tau_s,adev,mdev,tdev_s,adev_terms,mdev_terms\n";
  for (const StabilityRow& row : rows) {
    for (double value : {row.tauSeconds, row.adev, row.mdev, row.tdevSeconds}) {
      AppendShortest(out, value);
      out += ',';
    }
    out += std::to_string(row.adevTerms) + "," + std::to_string(row.mdevTerms) + "\n";
  }
  return out;
}

std::string PhaseText(std::span<const double> phaseSeconds) {
  std::string out;
  out.reserve(phaseSeconds.size() * 12);
  for (double x : phaseSeconds) {
    AppendShortest(out, x);
    out += '\n';
  }
  return out;
}

std::string StabilityPlotData(const std::vector<StabilityRow>& rows) {
  std::string out;
  for (const StabilityRow& row : rows) {
    AppendShortest(out, row.tauSeconds);
    for (double value : {row.adev, row.mdev, row.tdevSeconds}) {
      out += ' ';
      if (value > 0) {
        AppendShortest(out, value);
      } else {
        out += "NaN";
      }
    }
    out += '\n';
  }
  return out;
}

bool HasPointToDraw(const std::vector<StabilityRow>& rows) {
  for (const StabilityRow& row : rows) {
    if (row.adev > 0 || row.mdev > 0 || row.tdevSeconds > 0) return true;
  }
  return false;
}

std::string StabilityPlotScript(std::string_view title, PlotSize size) {
  const std::string data(kDataFileVariable);
  std::string s;
  s += "set terminal png size " + std::to_string(size.widthPixels) + "," +
       std::to_string(size.heightPixels) + " noenhanced\n";
  s += "set title " + GnuplotLabel(title) + "\n";
  s += "set logscale x\nset logscale y\nset logscale y2\n";
  s += "set xlabel 'tau (s)'\n";
  s += "set ylabel 'ADEV, MDEV'\n";
  s += "set y2label 'TDEV (s)'\n";
  s += "set format x '%g'\nset format y '%.0e'\nset format y2 '%.0e'\n";
  s += "set ytics nomirror\nset y2tics\n";
  s += "set grid xtics ytics mxtics mytics\n";
  s += "set key top right opaque\n";
  s += "plot " + data +
       " using 1:2 axes x1y1 with linespoints pointtype 7 linecolor rgb '#b03060' title "
       "'overlapping Allan deviation', \\\n";
  s += "     " + data +
       " using 1:3 axes x1y1 with linespoints pointtype 5 linecolor rgb '#2050c0' title "
       "'modified Allan deviation', \\\n";
  s += "     " + data +
       " using 1:4 axes x1y2 with linespoints pointtype 9 linecolor rgb '#208040' title "
       "'time deviation (s, right axis)'\n";
  return s;
}

}  // namespace monitor::logtools
