// The picture of a whole log: the data and the gnuplot script for two panels over one UTC axis,
// the EFC value above, the 1PPS time interval in nanoseconds below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logtools/gnuplot.h"
#include "logtools/log_reader.h"

namespace monitor::logtools {

// Up to this many records are drawn as points joined by lines; more are lines alone (points cost
// gnuplot several times as long, and one record is then far below a pixel).
inline constexpr std::size_t kMostRecordsWithPoints = 2000;

// One line per record, "seconds EFC nanoseconds", and an empty line between two runs so that
// gnuplot breaks its line at a gap. z3801.log keeps only the minute, so the records that share one
// logged minute are spread evenly across it in file order; the record log's times are its own,
// and an EFC not yet read is NaN (no point).
std::string LogPlotData(const LogContents& log);

// A time-axis step in seconds (minutes, hours, days, weeks) that keeps the labels of a span apart
// on a plot of the given width.
std::int64_t TimeTickSeconds(std::int64_t spanSeconds, int widthPixels);

// The script for LogPlotData of log (which has at least one record); the data file is the gnuplot
// variable datafile.
std::string LogPlotScript(const LogContents& log, std::string_view logName, PlotSize size);

}  // namespace monitor::logtools
