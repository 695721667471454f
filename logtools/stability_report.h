// What quillet-stats writes: the table for reading, the same as CSV, the phase data one value a
// line, and the data and gnuplot script of the log-log picture.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logtools/gnuplot.h"
#include "logtools/stability.h"

namespace monitor::logtools {

// A header line and one line per row, the columns right-aligned under it.
std::string StabilityText(const std::vector<StabilityRow>& rows);

// "tau_s,adev,mdev,tdev_s,adev_terms,mdev_terms" and one line per row, numbers in their shortest
// exact form.
std::string StabilityCsv(const std::vector<StabilityRow>& rows);

// Every sample in seconds, one a line, in their shortest exact form.
std::string PhaseText(std::span<const double> phaseSeconds);

// "tau ADEV MDEV TDEV" a line; a deviation of 0, which log axes cannot show, is NaN (no point).
std::string StabilityPlotData(const std::vector<StabilityRow>& rows);

// True when some deviation is above zero, so that the picture has a point to show.
bool HasPointToDraw(const std::vector<StabilityRow>& rows);

// The three deviations against tau on log-log axes, TDEV (seconds) on the right-hand axis.
std::string StabilityPlotScript(std::string_view title, PlotSize size);

}  // namespace monitor::logtools
