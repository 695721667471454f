// What quillet-stats writes: the table for reading, the same as CSV, the phase data one value a
// line, and the data and gnuplot script of the log-log picture with the confidence intervals as
// error bars.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logtools/gnuplot.h"
#include "logtools/stability.h"

namespace monitor::logtools {

// What the figures are, in one line for the table's head.
inline constexpr std::string_view kWhatIsMeasured =
    "The receiver's 1PPS against GPS, as the receiver measures it, its own loop included (not an "
    "external counter's measurement).";

// The head, then one block per statistic: a title line, a header line and one line per row, the
// columns right-aligned under it; a statistic without a term in a row shows "-".
std::string StabilityText(const std::vector<StabilityRow>& rows, double confidence);

// "tau_s,adev,mdev,tdev_s,adev_terms,mdev_terms", then the Hadamard deviation, the noise and each
// statistic's degrees of freedom and bounds; one line per row, numbers in their shortest exact
// form, an empty field for a value there is not.
std::string StabilityCsv(const std::vector<StabilityRow>& rows);

// Every sample in seconds, one a line, in their shortest exact form; a missing one is "NaN".
std::string PhaseText(std::span<const double> phaseSeconds);

// "tau" and, for ADEV, MDEV, TDEV and HDEV in turn, "value lower upper" a line; a value of 0 or
// none, which log axes cannot show, is NaN (no point).
std::string StabilityPlotData(const std::vector<StabilityRow>& rows);

// True when some deviation is above zero, so that the picture has a point to show.
bool HasPointToDraw(const std::vector<StabilityRow>& rows);

// The four deviations against tau on log-log axes with their intervals as error bars, TDEV
// (seconds) on the right-hand axis.
std::string StabilityPlotScript(std::string_view title, PlotSize size);

}  // namespace monitor::logtools
