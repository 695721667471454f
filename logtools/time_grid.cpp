// Placing records on the time grid, one pass in file order.
#include "logtools/time_grid.h"

#include <algorithm>
#include <cmath>

#include "logtools/record_selection.h"

namespace monitor::logtools {
namespace {

constexpr double kMinuteSeconds = 60;
constexpr double kDriftPerSlot = 1e-3;
constexpr double kRecordLogWindowShare = 0.25;
// A hole longer than this many samples beyond the records' count is a break (a wrong clock, not a
// lost stretch), which also bounds the series' memory.
constexpr std::size_t kMostMissingBeyondRecords = 100000;

struct Window {
  double begin = 0;  // seconds since 1970
  double end = 0;
};

class Placer {
 public:
  Placer(const LogContents& log, double tau0) : log_(log), tau0_(tau0) {
    mostMissingInAHole_ = 4 * log.records.size() + kMostMissingBeyondRecords;
  }

  SampleSeries Place() {
    series_.phaseSeconds.reserve(log_.records.size());
    std::size_t nextRun = 0;
    for (std::size_t i = 0; i < log_.records.size(); ++i) {
      const bool runStart = nextRun < log_.runStarts.size() && log_.runStarts[nextRun] == i;
      if (runStart) ++nextRun;
      const LogRecord& record = log_.records[i];
      if (series_.segmentStarts.empty()) {
        StartSegment(record);
      } else if (!Follow(record, runStart)) {
        ++series_.gridBreaks;
        StartSegment(record);
      }
    }
    return std::move(series_);
  }

 private:
  Window WindowOf(const LogRecord& record) const {
    const double t = static_cast<double>(record.utcSeconds);
    if (log_.format == LogFormat::kMinuteLog) return {t, t + kMinuteSeconds};
    const double at = t + record.utcMillisecond / 1000.0;
    return {at - kRecordLogWindowShare * tau0_, at + kRecordLogWindowShare * tau0_};
  }

  void StartSegment(const LogRecord& record) {
    const Window w = WindowOf(record);
    series_.segmentStarts.push_back(series_.phaseSeconds.size());
    series_.phaseSeconds.push_back(record.ppsSeconds);
    earliest_ = w.begin;
    latest_ = w.end;
    slot_ = 0;
    lastUtc_ = RecordMilliseconds(record);
  }

  // Places record on the next slot its window allows, after a missing one where skipped lines
  // came before it if the windows allow that; false when there is none to believe.
  bool Follow(const LogRecord& record, bool afterSkippedLines) {
    const std::int64_t utc = RecordMilliseconds(record);
    if (utc < lastUtc_) return false;
    const Window w = WindowOf(record);
    const double next = static_cast<double>(slot_ + 1);
    // The earliest slot after the last one that the bounds of t0 allow: as they stand, or else
    // widened with the slots the record is ahead by (the poll clock drifting against UTC).
    double earliest = earliest_;
    double latest = latest_;
    double k = NextSlot(w, earliest, latest, next, afterSkippedLines);
    if (k < 0) {
      const double ahead = std::max(1.0, (w.begin - earliest_) / tau0_ - next + 1);
      if (!std::isfinite(ahead)) return false;
      const double slack = kDriftPerSlot * tau0_ * ahead;
      earliest -= slack;
      latest += slack;
      k = NextSlot(w, earliest, latest, next, afterSkippedLines);
      if (k < 0) return false;
    }
    const double missing = k - next;
    if (missing > static_cast<double>(mostMissingInAHole_)) return false;
    const auto missed = static_cast<std::size_t>(missing);
    if (missed > 0) NoteHole(missed);
    series_.phaseSeconds.insert(series_.phaseSeconds.end(), missed, kNoReading);
    series_.phaseSeconds.push_back(record.ppsSeconds);
    slot_ += missed + 1;
    const double placed = static_cast<double>(slot_) * tau0_;
    earliest_ = std::max(earliest, w.begin - placed);
    latest_ = std::min(latest, w.end - placed);
    lastUtc_ = utc;
    return true;
  }

  // The first slot k >= next (next + 1 after skipped lines, where that is allowed too) with
  // t0 + k tau0 in w for some t0 in [earliest, latest); -1 when there is none.
  double NextSlot(const Window& w, double earliest, double latest, double next,
                  bool afterSkippedLines) const {
    const double first = std::floor((w.begin - latest) / tau0_) + 1;
    for (const double least : {afterSkippedLines ? next + 1 : next, next}) {
      const double k = std::max(first, least);
      if (k * tau0_ < w.end - earliest) return k;
    }
    return -1;
  }

  void NoteHole(std::size_t samples) {
    series_.missingSamples += samples;
    auto& holes = series_.biggestHoles;
    const Hole hole{lastUtc_ / 1000, samples};
    const auto at = std::find_if(holes.begin(), holes.end(),
                                 [&](const Hole& h) { return h.samples < samples; });
    if (at == holes.end() && holes.size() >= kHolesNamed) return;
    holes.insert(at, hole);
    if (holes.size() > kHolesNamed) holes.pop_back();
  }

  const LogContents& log_;
  double tau0_;
  std::size_t mostMissingInAHole_ = 0;
  SampleSeries series_;
  double earliest_ = 0;  // bounds of t0, the time of the segment's slot 0
  double latest_ = 0;
  std::size_t slot_ = 0;  // of the last record placed, within the segment
  std::int64_t lastUtc_ = 0;
};

}  // namespace

SampleSeries PlaceOnGrid(const LogContents& log, double tau0Seconds) {
  return Placer(log, tau0Seconds).Place();
}

std::optional<double> SampleIntervalFromSpacing(const LogContents& log) {
  if (log.format != LogFormat::kRecordLog) return std::nullopt;
  std::vector<std::int64_t> spacings;
  spacings.reserve(log.records.size());
  for (std::size_t i = 1; i < log.records.size(); ++i) {
    const std::int64_t d =
        RecordMilliseconds(log.records[i]) - RecordMilliseconds(log.records[i - 1]);
    if (d > 0) spacings.push_back(d);
  }
  if (spacings.empty()) return std::nullopt;
  const auto middle = spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() / 2);
  std::nth_element(spacings.begin(), middle, spacings.end());
  constexpr std::int64_t kRotationMilliseconds = 6000;  // six queries, one second each at least
  constexpr std::int64_t kMostPollSeconds = 86400;
  const std::int64_t poll = std::clamp<std::int64_t>(
      (*middle + kRotationMilliseconds / 2) / kRotationMilliseconds, 1, kMostPollSeconds);
  return static_cast<double>(poll * 6);
}

}  // namespace monitor::logtools
