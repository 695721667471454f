// Placing records on the time grid: a pass in file order finds the segments and each record's
// earliest slot, a pass backwards over each segment its latest; a record whose two slots differ
// cannot be placed for sure and is left out.
#include "logtools/time_grid.h"

#include <algorithm>
#include <cmath>

#include "common/huge_pages.h"
#include "logtools/record_selection.h"

namespace monitor::logtools {
namespace {

constexpr double kMinuteSeconds = 60;
constexpr double kDriftPerSlot = 1e-3;
// The record log's time is the reply's arrival: a second either side (a quarter of tau0 at most).
constexpr double kRecordLogWindowSeconds = 1;
constexpr double kRecordLogWindowShare = 0.25;
// Missing samples beyond four per record and this many are breaks (a wrong clock, not lost
// stretches), which bounds the series' memory.
constexpr std::size_t kMostMissingBeyondRecords = 100000;
// Above it a slot number of 0.5 or more times tau0 is a normal double, as precise as any.
constexpr double kSmallestMultipliedTau0 = 1e-290;

struct Window {
  double begin = 0;  // seconds since 1970
  double end = 0;
};

// The bounds of t0, the time of slot 0, along one pass; a backward pass sees time mirrored.
class Track {
 public:
  // budget: the missing samples still allowed, shared by the tracks of one pass.
  Track(Window first, std::int64_t utc, double tau0, std::size_t* budget, double drift)
      : earliest_(first.begin),
        latest_(first.end),
        lastUtc_(utc),
        tau0_(tau0),
        budget_(budget),
        drift_(drift) {}

  // The slot of the next record with window w: the earliest after the last one that the bounds
  // allow as they stand, or else widened with the slots it is ahead by (the poll clock drifting
  // against UTC); after skipped lines that held samples, as many later as is allowed. -1 for none
  // to believe (UTC going the wrong way, no slot, a hole too long).
  double Next(Window w, std::int64_t utc, std::size_t skippedSamples) {
    if (utc < lastUtc_) return -1;
    const double next = slot_ + 1;
    double earliest = earliest_;
    double latest = latest_;
    double k = Slot(w, earliest, latest, next, skippedSamples);
    if (k < 0 && drift_ > 0) {
      const double ahead = std::max(1.0, (w.begin - earliest_) / tau0_ - next + 1);
      if (!std::isfinite(ahead)) return -1;
      const double slack = drift_ * tau0_ * ahead;
      earliest -= slack;
      latest += slack;
      k = Slot(w, earliest, latest, next, skippedSamples);
      if (k < 0) return -1;
    }
    if (k < 0 || k - next > static_cast<double>(*budget_)) return -1;
    *budget_ -= static_cast<std::size_t>(k - next);
    slot_ = k;
    earliest_ = std::max(earliest, w.begin - k * tau0_);
    latest_ = std::min(latest, w.end - k * tau0_);
    lastUtc_ = utc;
    return k;
  }

 private:
  // The first slot k >= next + skipped (or the most of skipped that is allowed) with
  // t0 + k tau0 in w for some t0 in [earliest, latest).
  double Slot(Window w, double earliest, double latest, double next, std::size_t skipped) const {
    const double offset = w.begin - latest;
    const double limit = w.end - earliest;
    // Mostly the next slot, which a multiplication shows where the window begins half a slot or
    // more before it: offset < (next - 1.5) tau0, rounded as it is, still makes offset / tau0
    // round below next - 1 (the rounding errors are some 1e-16 of next, far from 0.5), so the
    // division's first slot would be below next too. That spares most records the division and
    // its rounding, which would hold up every instruction behind them. (A tau0 so small that
    // the product could lose its precision always takes the division.)
    if (offset < (next - 1.5) * tau0_ && tau0_ > kSmallestMultipliedTau0) [[likely]]
      return Allowed(next, limit, next, skipped);
    const double first = std::floor(offset / tau0_) + 1;
    if (first < next) return Allowed(next, limit, next, skipped);
    return Allowed(first, limit, next, skipped);
  }

  // Slot k where limit allows it: -1 if not, else as far beyond it as the skipped samples go.
  double Allowed(double k, double limit, double next, std::size_t skipped) const {
    if (k * tau0_ >= limit) return -1;
    if (skipped == 0) return k;
    // The largest allowed k is below limit / tau0: the skipped samples go in as far as it lets.
    const double most = std::ceil(limit / tau0_) - 1;
    return std::max(k, std::min(next + static_cast<double>(skipped), most));
  }

  double earliest_;
  double latest_;
  std::int64_t lastUtc_;
  double tau0_;
  std::size_t* budget_;
  double drift_;  // the share of tau0 per slot the bounds may widen by
  // The last slot, a whole number, kept as a double: a conversion to an integer and back would
  // lengthen the chain of work from one record to the next.
  double slot_ = 0;
};

// The samples that the skipped lines just before record i held, for i that moves a step at a time
// either way: a cursor into the runs, rather than a count per record (8 MB on a million, each page
// of it a fault to pay for).
class SkippedSamples {
 public:
  explicit SkippedSamples(const LogContents& log) : log_(log) {}

  std::size_t Before(std::size_t i) {
    const std::vector<std::size_t>& starts = log_.runStarts;
    // run_: the first run that starts at i or later.
    while (run_ < starts.size() && starts[run_] < i)
      ++run_;
    while (run_ > 0 && starts[run_ - 1] >= i)
      --run_;
    if (run_ < starts.size() && starts[run_] == i && run_ < log_.samplesSkippedBeforeRun.size()) {
      return log_.samplesSkippedBeforeRun[run_];
    }
    return 0;
  }

 private:
  const LogContents& log_;
  std::size_t run_ = 0;
};

class Placer {
 public:
  Placer(const LogContents& log, double tau0) : log_(log), tau0_(tau0) {
    missingBudget_ = 4 * log.records.size() + kMostMissingBeyondRecords;
  }

  SampleSeries Place() {
    SampleSeries series;
    std::vector<std::size_t> slots;
    slots.reserve(log_.records.size());
    AdviseHugePages(slots.data(), slots.capacity() * sizeof(std::size_t));
    slots.resize(log_.records.size());
    std::size_t segmentBegin = 0;
    std::optional<Track> track;
    SkippedSamples skipped(log_);
    for (std::size_t i = 0; i < log_.records.size(); ++i) {
      const LogRecord& record = log_.records[i];
      const std::int64_t utc = RecordMilliseconds(record);
      if (track) {
        const double k = track->Next(WindowOf(record), utc, skipped.Before(i));
        if (k >= 0) {
          slots[i] = static_cast<std::size_t>(k);
          continue;
        }
        ++series.gridBreaks;
        Fill(segmentBegin, i, slots, series);
        segmentBegin = i;
      }
      track.emplace(WindowOf(record), utc, tau0_, &missingBudget_, Drift());
      slots[i] = 0;
    }
    if (track) Fill(segmentBegin, log_.records.size(), slots, series);
    return series;
  }

 private:
  Window WindowOf(const LogRecord& record) const {
    const double t = static_cast<double>(record.utcSeconds);
    if (log_.format == LogFormat::kMinuteLog) return {t, t + kMinuteSeconds};
    const double at = t + record.utcMillisecond / 1000.0;
    const double half = std::min(kRecordLogWindowSeconds, kRecordLogWindowShare * tau0_);
    return {at - half, at + half};
  }

  // A minute log's bounds never widen: a minute can then hold no record more than the poll
  // allows. A record log's do, where the poll clock drifts against UTC.
  double Drift() const { return log_.format == LogFormat::kRecordLog ? kDriftPerSlot : 0; }

  static Window Mirrored(Window w) { return {-w.end, -w.begin}; }

  // The segment of records [begin, end) with their earliest slots, into the series: a backward
  // pass from the last record's slot gives each its latest slot, and a record whose two differ
  // is left out (where a minute lost samples, the minute log does not say which).
  void Fill(std::size_t begin, std::size_t end, const std::vector<std::size_t>& earliest,
            SampleSeries& series) const {
    const std::size_t last = earliest[end - 1];
    const std::size_t length = last + 1;
    // A bit a record for whether its latest slot differs from its earliest, not the latest slot
    // itself: that would be 8 MB more on a million records, each page a fault to pay for.
    std::vector<bool> uncertain(end - begin);
    std::size_t firstLatest = last;  // the latest slot of the segment's first record
    // Without a hole every record has its one place: no second pass.
    bool backwardHolds = length != end - begin;
    std::size_t backwardBudget = length;  // it can place no record outside the segment anyway
    Track back(Mirrored(WindowOf(log_.records[end - 1])),
               -RecordMilliseconds(log_.records[end - 1]), tau0_, &backwardBudget, Drift());
    SkippedSamples skipped(log_);
    for (std::size_t i = end - 1; backwardHolds && i-- > begin;) {
      const LogRecord& record = log_.records[i];
      const double k =
          back.Next(Mirrored(WindowOf(record)), -RecordMilliseconds(record), skipped.Before(i + 1));
      if (k < 0 || k > static_cast<double>(last)) {
        backwardHolds = false;
        break;
      }
      firstLatest = last - static_cast<std::size_t>(k);
      uncertain[i - begin] = firstLatest != earliest[i];
    }
    // The two passes must agree on the segment's length, else the forward one stands alone.
    if (backwardHolds && firstLatest != 0) backwardHolds = false;

    const std::size_t base = series.phaseSeconds.size();
    series.segmentStarts.push_back(base);
    if (series.phaseSeconds.capacity() < base + length) {
      // Growing as resize would (to twice the size at least), with the hint given first.
      series.phaseSeconds.reserve(std::max(base + length, 2 * series.phaseSeconds.capacity()));
      AdviseHugePages(series.phaseSeconds.data(), series.phaseSeconds.capacity() * sizeof(double));
    }
    series.phaseSeconds.resize(base + length, kNoReading);
    // The samples go in, and each run of missing ones before a sample is noted as a hole, the
    // largest kept with the UTC of the sample before it (a run at the end is not a hole).
    std::size_t placed = 0;
    std::size_t nextSlot = 0;  // the slot after the last sample
    std::int64_t after = 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (backwardHolds && uncertain[i - begin]) {
        ++series.uncertainSamples;
        continue;
      }
      const LogRecord& record = log_.records[i];
      series.phaseSeconds[base + earliest[i]] = record.ppsSeconds;
      ++placed;
      if (std::isnan(record.ppsSeconds)) continue;  // as good as missing
      if (earliest[i] > nextSlot) AddHole({after, earliest[i] - nextSlot}, series.biggestHoles);
      after = record.utcSeconds;
      nextSlot = earliest[i] + 1;
    }
    series.missingSamples += length - placed;
  }

  static void AddHole(Hole hole, std::vector<Hole>& holes) {
    const auto at = std::find_if(holes.begin(), holes.end(),
                                 [&](const Hole& h) { return h.samples < hole.samples; });
    if (at == holes.end() && holes.size() >= kHolesNamed) return;
    holes.insert(at, hole);
    if (holes.size() > kHolesNamed) holes.pop_back();
  }

  const LogContents& log_;
  double tau0_;
  std::size_t missingBudget_ = 0;  // for the whole series, which bounds its memory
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
