// Quillet's log read on a few threads: a large z3801.log is cut at line starts into parts, which
// are read and parsed side by side, each into its own slice of the records; the parts are then
// joined into what one reading of the whole file gives.
#pragma once

#include <cstddef>
#include <string>

#include "logtools/log_reader.h"

namespace monitor::logtools {

// ReadLogFile's result. A regular z3801.log of a few megabytes or more is read on threads
// threads; anything else (a pipe, a FIFO, a small file, a record log, a file that changed while it
// was read) as ReadLogFile reads it.
LogContents ReadLogFileInParallel(const std::string& path, std::size_t threads);

}  // namespace monitor::logtools
