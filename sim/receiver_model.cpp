// How the simulated readings move. Holdovers come on a schedule of windows of kWindowSeconds: each
// window after the first holds one holdover of kHoldoverSeconds at a seeded offset, followed by a
// recovery. Satellites follow sine-shaped passes, sped up so that counts change within minutes.
#include "sim/receiver_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "sim/civil_time.h"

namespace monitor::sim {
namespace {

// A holdover starts 60 to 359 seconds into its window, so with its recovery it ends by second 449
// at the latest. That is inside the 480, which lets ModeAt look at one window only; longer spans
// or a shorter window would cut the tail off.
constexpr double kWindowSeconds = 480;
constexpr double kHoldoverSeconds = 60;
constexpr double kRecoverySeconds = 30;
constexpr int kSatellitesInOrbit = 24;
constexpr double kNanosecond = 1e-9;
// The EFC answer must fit the 8 characters the monitor reads, sign included.
constexpr double kEfcLimit = 9999999;
constexpr int kPageWidth =
    79;  // an 80-character line would leave a blank row on an 80-column screen
// The panes must add up to the page width: 42 columns on the left and 37 on the right make 79, and
// so do a rule of 40, two blanks and a rule of 37.
constexpr std::size_t kLeftPane = 42;
constexpr std::size_t kPaneRuleWidth = 40;
constexpr std::size_t kRightRuleWidth = 37;
constexpr int kMinTableRows = 4;
constexpr int kMaxTableRows = 6;

// The result is cut at 127 characters, because snprintf returns the length it wanted, not the
// length it wrote. A formatting error gives an empty string.
std::string Format(const char* format, auto... values) {
  char buffer[128];
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  return std::string(
      buffer, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// Rounds a value already known to lie well inside the int range.
int RoundSmall(double v) {
  return static_cast<int>(std::lround(std::clamp(v, -1e9, 1e9)));
}

std::string PadTo(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// A title that already fills the width is not shortened; it just gets its blank and no
// underscores.
std::string Rule(const std::string& title, std::size_t width) {
  std::string s = title + " ";
  if (s.size() < width) s.append(width - s.size(), '_');
  return s;
}

std::string DotLine(const std::string& label, const std::string& summary) {
  const std::size_t used = label.size() + summary.size() + 2;
  // The comparison comes first because the subtraction is unsigned and would wrap. For "HEALTH
  // MONITOR" and "[ OK ]", used is 14 + 6 + 2 = 22, which leaves 57 dots.
  const std::size_t dots = used < kPageWidth ? kPageWidth - used : 1;
  return label + " " + std::string(dots, '.') + " " + summary;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

// Trimming comes last, so a row with an empty right side carries no padding. A left text longer
// than its pane is kept whole and pushes the right one along.
std::string TwoPanes(const std::string& left, const std::string& right) {
  return TrimRight(PadTo(left, kLeftPane) + right);
}

}  // namespace

// Adds the characters as unsigned bytes and keeps the low eight bits as two upper-case hex digits:
// "T2" is 0x54 + 0x32 = 0x86, giving "86".
std::string TimeCodeChecksum(const std::string& text) {
  unsigned sum = 0;
  for (unsigned char ch : text)
    sum += ch;
  return Format("%02X", sum % 256);
}

// All set-up values come from one generator, so adding or moving a draw changes the later ones for
// the same seed. walk_ has its own stream, which leaves the set-up untouched by how many answers
// are asked for.
ReceiverModel::ReceiverModel(std::uint64_t seed, bool forceHoldover, ReceiverScenario scenario)
    : seed_(seed),
      forceHoldover_(forceHoldover),
      scenario_(std::move(scenario)),
      walk_(seed ^ 0x5EED0001ULL) {
  Random r(seed);
  std::vector<int> prns;
  for (int p = 1; p <= 32; ++p)
    prns.push_back(p);
  // A shuffle from the end down; taking the first 24 of the 32 numbers afterwards gives each orbit
  // a different PRN.
  for (std::size_t i = prns.size() - 1; i > 0; --i) {
    std::swap(prns[i], prns[static_cast<std::size_t>(r.Between(0, static_cast<int>(i)))]);
  }
  for (int i = 0; i < kSatellitesInOrbit; ++i) {
    Orbit o;
    o.prn = prns[static_cast<std::size_t>(i)];
    o.periodSeconds = 1800 + 1800 * r.Unit();
    o.phase = r.Unit();
    o.peakElevationDeg = 25 + 63 * r.Unit();
    o.azimuthStartDeg = 360 * r.Unit();
    o.azimuthSweepDeg = (r.Unit() < 0.5 ? -1 : 1) * (120 + 60 * r.Unit());
    orbits_.push_back(o);
  }
  // Sorted only after the draws. SkyAt keeps this order, so the status page lists satellites by
  // PRN and equal elevations favour the lower number.
  std::sort(orbits_.begin(), orbits_.end(),
            [](const Orbit& a, const Orbit& b) { return a.prn < b.prn; });
  efc_ = r.Between(-20000, 20000);
  efcDriftPerSecond_ = (r.Unit() - 0.5) * 0.2;
  holdoverDriftSecondsPerSecond_ =
      (r.Unit() < 0.5 ? -1 : 1) * (0.05 + 0.15 * r.Unit()) * kNanosecond;
  predictedUncertaintyMicroseconds_ = 20 + 70 * r.Unit();
}

// The forced holdover wins, then the scenario's spans, then the seeded schedule. The result
// depends on t and the set-up alone, so the answers and the status page agree for the same t. A
// scenario holdover has no recovery of its own.
Mode ReceiverModel::ModeAt(double t) const {
  if (forceHoldover_) return Mode::kHoldover;
  for (const TimeSpan& span : scenario_.holdovers)
    if (span.Holds(t)) return Mode::kHoldover;
  const double window = std::floor(t / kWindowSeconds);
  // Besides keeping the first window locked, this stops a negative window number from reaching the
  // unsigned cast below.
  if (window < 1) return Mode::kLocked;
  const auto offset =
      60 + static_cast<double>(Hash(seed_, static_cast<std::uint64_t>(window)) % 300);
  // Seconds since this window's holdover began, negative before it. With offset 200 in window 2
  // the holdover runs from 1160 up to 1220 and the recovery up to 1250.
  const double local = t - window * kWindowSeconds - offset;
  if (local >= 0 && local < kHoldoverSeconds) return Mode::kHoldover;
  if (local >= kHoldoverSeconds && local < kHoldoverSeconds + kRecoverySeconds) {
    return Mode::kRecovery;
  }
  return Mode::kLocked;
}

// Counts from 1 in the first second, so that 0 can mean there is no holdover. The order of the
// cases must follow ModeAt, or the count would be taken from the wrong start.
int ReceiverModel::HoldoverSecondsAt(double t) const {
  if (ModeAt(t) != Mode::kHoldover) return 0;
  if (forceHoldover_) return RoundSmall(std::floor(std::max(t, 0.0))) + 1;
  for (const TimeSpan& span : scenario_.holdovers)
    if (span.Holds(t)) return RoundSmall(std::floor(t - span.fromSeconds)) + 1;
  const double window = std::floor(t / kWindowSeconds);
  // The same offset formula as in ModeAt; the two must change together.
  const auto offset =
      60 + static_cast<double>(Hash(seed_, static_cast<std::uint64_t>(window)) % 300);
  return RoundSmall(std::floor(t - window * kWindowSeconds - offset)) + 1;
}

int ReceiverModel::TimeFigureOfMerit(double t) const {
  switch (ModeAt(t)) {
    case Mode::kLocked:
      return 3;
    case Mode::kRecovery:
      return 4;
    case Mode::kHoldover:
      // One step worse for every 120 seconds: 5 at first, 6 from second 120, and 9 from second 480
      // on. A scheduled holdover of 60 seconds stays at 5.
      return std::min(9, 5 + HoldoverSecondsAt(t) / 120);
  }
  return 9;
}

int ReceiverModel::FrequencyFigureOfMerit(double t) const {
  switch (ModeAt(t)) {
    case Mode::kLocked:
      return 0;
    case Mode::kRecovery:
      return 1;
    case Mode::kHoldover:
      return 2;
  }
  return 3;
}

std::vector<Satellite> ReceiverModel::SkyAt(double t) const {
  std::vector<Satellite> sky;
  for (const Orbit& o : orbits_) {
    double turn = t / o.periodSeconds + o.phase;
    turn -= std::floor(turn);
    const double s = std::sin(2 * std::numbers::pi * turn);
    // The sine is positive in the first half of a turn only, so a satellite is up for half its
    // period, 15 to 30 minutes.
    if (s <= 0) continue;
    Satellite sat;
    sat.prn = o.prn;
    sat.elevationDeg = std::max(1, RoundSmall(o.peakElevationDeg * s));
    // turn * 2 goes from 0 to 1 while the satellite is up, so one pass covers the whole sweep.
    // Starting at 350 with a sweep of 150, a quarter turn gives 425, which wraps to 65; floor also
    // brings negative angles into range.
    double az = o.azimuthStartDeg + o.azimuthSweepDeg * (turn * 2);
    az -= 360 * std::floor(az / 360);
    // Rounding can turn 359.6 into 360, which the remainder makes 0.
    sat.azimuthDeg = RoundSmall(az) % 360;
    // Adds 0 to 4, hashed from the PRN and the current 10-second step, so repeated questions
    // within one step get the same signal.
    const auto jitter = static_cast<int>(
        Hash(seed_, static_cast<std::uint64_t>(o.prn) * 1000003ULL +
                        static_cast<std::uint64_t>(std::max(0.0, std::floor(t / 10)))) %
        5);
    sat.signal = 28 + RoundSmall(sat.elevationDeg * 0.3) + jitter;
    sky.push_back(sat);
  }
  const bool noneTracked = std::any_of(scenario_.noSatellites.begin(), scenario_.noSatellites.end(),
                                       [t](const TimeSpan& span) { return span.Holds(t); });
  // A span without satellites stops the tracking but leaves them visible and does not change the
  // mode.
  if (ModeAt(t) != Mode::kHoldover && !noneTracked) {
    // These pointers lead into sky, which must not grow or be reordered while they are in use.
    std::vector<Satellite*> candidates;
    for (Satellite& sat : sky) {
      if (sat.elevationDeg >= kElevationMaskDeg) candidates.push_back(&sat);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](Satellite* a, Satellite* b) { return a->elevationDeg > b->elevationDeg; });
    for (std::size_t i = 0; i < candidates.size() && i < kChannels; ++i) {
      candidates[i]->tracked = true;
    }
  }
  return sky;
}

std::string ReceiverModel::EfcAnswer(double t) {
  if (ModeAt(t) != Mode::kHoldover) {
    // Drift follows the time since the last answer, while the random step comes once per answer:
    // 0.05 per second over 10 seconds adds 0.5, plus a step of -3 to 3.
    efc_ += efcDriftPerSecond_ * std::max(0.0, t - efcAtSeconds_) + walk_.Between(-3, 3);
    efc_ = std::clamp(efc_, -kEfcLimit, kEfcLimit);
  }
  // Moved on in holdover too, so the value stays frozen there and does not catch up on the missed
  // drift afterwards.
  efcAtSeconds_ = t;
  return Format("%+d", RoundSmall(efc_));
}

std::string ReceiverModel::TimeIntervalAnswer(double t) {
  const double noise = (walk_.Unit() - 0.5) * 4 * kNanosecond;
  switch (ModeAt(t)) {
    case Mode::kLocked:
      // Each answer keeps 70 percent of the last, so an outlier of 30 ns fades to about 21 and
      // then 15 ns. The pace depends on the number of answers, not on elapsed time.
      timeIntervalSeconds_ = 0.7 * timeIntervalSeconds_ + noise;
      if (walk_.Percent(3)) {
        timeIntervalSeconds_ =
            (walk_.Unit() < 0.5 ? -1 : 1) * (10 + 30 * walk_.Unit()) * kNanosecond;
      }
      break;
    case Mode::kRecovery:
      // Works off the error left by the holdover more slowly: 12 ns becomes about 10.8 ns.
      timeIntervalSeconds_ = 0.9 * timeIntervalSeconds_ + noise / 4;
      break;
    case Mode::kHoldover:
      // Worked out from the holdover's age rather than added up, so frequent polling does not
      // speed the drift: 0.1 ns per second gives about 6 ns after 60 seconds.
      timeIntervalSeconds_ = holdoverDriftSecondsPerSecond_ * HoldoverSecondsAt(t) + noise / 4;
      break;
  }
  // Replaces the mode's value; where spans overlap, the last in the list wins. The offset is
  // stored, so after the span it fades by the rules above instead of vanishing at once.
  for (const ReceiverScenario::PpsOffset& offset : scenario_.ppsOffsets)
    if (offset.span.Holds(t)) timeIntervalSeconds_ = offset.seconds + noise / 4;
  // Keeps the answer at exactly 10 characters: a two-digit exponent, or an exact zero.
  timeIntervalSeconds_ = std::clamp(timeIntervalSeconds_, -9e-3, 9e-3);
  if (std::fabs(timeIntervalSeconds_) < 1e-15) timeIntervalSeconds_ = 0;
  return Format("%+.3E", timeIntervalSeconds_);
}

std::string ReceiverModel::TrackedAnswer(double t) const {
  const auto sky = SkyAt(t);
  return Format("%+d", static_cast<int>(std::count_if(
                           sky.begin(), sky.end(), [](const Satellite& s) { return s.tracked; })));
}

std::string ReceiverModel::VisibleAnswer(double t) const {
  return Format("%+d", static_cast<int>(SkyAt(t).size()));
}

std::string ReceiverModel::HoldoverAnswer(double t) const {
  return Format("%+d", HoldoverSecondsAt(t));
}

// t decides the two figures of merit and unixSeconds the date and time; nothing here ties one to
// the other.
std::string ReceiverModel::TimeCodeAnswer(double t, std::int64_t unixSeconds, bool formF2) const {
  const CivilTime c = CivilFromUnix(unixSeconds);
  const int tfom = TimeFigureOfMerit(t);
  const int ffom = FrequencyFigureOfMerit(t);
  if (!formF2) {
    // Whole days since 1 January, plus one: any time on 1 February gives 31 + 1, printed as 032.
    const std::int64_t dayOfYear =
        (unixSeconds - UnixFromCivil(CivilTime{c.year, 1, 1, 0, 0, 0})) / 86400 + 1;
    return Format("T1 %04d %03d %02d:%02d:%02d %d%d", c.year, static_cast<int>(dayOfYear), c.hour,
                  c.minute, c.second, tfom, ffom);
  }
  // Leap second pending '0', service request '0', validity '0' (valid).
  const std::string body = Format("T2%04d%02d%02d%02d%02d%02d%d%d000", c.year, c.month, c.day,
                                  c.hour, c.minute, c.second, tfom, ffom);
  // The checksum covers the whole body, the leading T2 included, and brings the 21 characters to
  // 23.
  return body + TimeCodeChecksum(body);
}

// Changes no state: the 1PPS TI row repeats the value left by the last TimeIntervalAnswer, while
// the modes and satellites are worked out for t.
std::vector<std::string> ReceiverModel::StatusPage(double t, std::int64_t unixSeconds) const {
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Mode mode = ModeAt(t);
  const auto sky = SkyAt(t);
  std::vector<Satellite> tracked;
  std::vector<Satellite> notTracked;
  for (const Satellite& s : sky)
    (s.tracked ? tracked : notTracked).push_back(s);

  std::vector<std::string> page;
  const std::string title = " Receiver Status ";
  const std::size_t side = (kPageWidth - title.size()) / 2;
  page.push_back(std::string(side, '-') + title +
                 std::string(kPageWidth - side - title.size(), '-'));
  page.push_back(
      DotLine("SYNCHRONIZATION", mode == Mode::kHoldover ? "[ Holdover ]" : "[ Outputs Valid ]"));
  page.push_back(Rule("Clock Mode", kPaneRuleWidth) + "  " +
                 Rule("Reference Outputs", kRightRuleWidth));
  const std::string references[5] = {
      Format("TFOM     %d             FFOM     %d", TimeFigureOfMerit(t),
             FrequencyFigureOfMerit(t)),
      Format("1PPS TI  %+.1f ns relative to GPS", timeIntervalSeconds_ / kNanosecond),
      "HOLD THR 1.000 us",
      Rule("Holdover Uncertainty", kRightRuleWidth),
      Format("Predict  %.1f us/initial 24 hrs", predictedUncertaintyMicroseconds_),
  };
  // Paired row by row with references, so both need five entries; the null name leaves the left
  // side of the last row empty.
  const struct {
    const char* name;
    bool present;
  } modes[5] = {{"Locked to GPS", mode == Mode::kLocked},
                {"Recovery", mode == Mode::kRecovery},
                {"Holdover", mode == Mode::kHoldover},
                {"Power-up", false},
                {nullptr, false}};
  for (int i = 0; i < 5; ++i) {
    const std::string left =
        modes[i].name ? std::string(modes[i].present ? ">> " : "   ") + modes[i].name : "";
    page.push_back(TwoPanes(left, references[i]));
  }
  page.push_back("");
  // This can read invalid while the clock mode is still locked, when a scenario span leaves no
  // satellite tracked.
  page.push_back(DotLine("ACQUISITION", mode == Mode::kHoldover || tracked.empty()
                                            ? "[ GPS 1PPS Invalid ]"
                                            : "[ GPS 1PPS Valid ]"));
  page.push_back(
      Rule(Format("Tracking: %d", static_cast<int>(tracked.size())), kPaneRuleWidth) + "  " +
      Rule(Format("Not Tracking: %d", static_cast<int>(notTracked.size())), kRightRuleWidth));
  page.push_back(TwoPanes("PRN  El  Az  SS    PRN  El  Az  SS", "PRN  El  Az"));
  // Tracked satellites go two to a row, the others one. With 5 tracked and 8 not, max(3, 8) is
  // held to 6 rows; the heading still counts all 8, but the last two are not listed.
  const int rows =
      std::clamp(static_cast<int>(std::max((tracked.size() + 1) / 2, notTracked.size())),
                 kMinTableRows, kMaxTableRows);
  for (int row = 0; row < rows; ++row) {
    std::string left;
    for (std::size_t k = 0; k < 2; ++k) {
      // Fills across and then down: row 1 holds entries 2 and 3.
      const std::size_t i = static_cast<std::size_t>(row) * 2 + k;
      if (i >= tracked.size()) break;
      const Satellite& s = tracked[i];
      left +=
          (k ? "    " : "") + Format("%3d%4d%4d%4d", s.prn, s.elevationDeg, s.azimuthDeg, s.signal);
    }
    std::string right;
    if (static_cast<std::size_t>(row) < notTracked.size()) {
      const Satellite& s = notTracked[static_cast<std::size_t>(row)];
      right = Format("%3d%4d%4d", s.prn, s.elevationDeg, s.azimuthDeg);
    }
    page.push_back(TwoPanes(left, right));
  }
  const CivilTime c = CivilFromUnix(unixSeconds);
  page.push_back(Rule("Time", kPaneRuleWidth) + "  " + Rule("Position", kRightRuleWidth));
  page.push_back(TwoPanes(Format("UTC %02d:%02d:%02d %d %s %04d", c.hour, c.minute, c.second, c.day,
                                 kMonths[c.month - 1], c.year),
                          "MSL  N  47:36:22.512"));
  page.push_back(TwoPanes(Format("ELEV MASK %d deg    ANT DLY 0 ns", kElevationMaskDeg),
                          "     W 122:19:55.080"));
  page.push_back(TwoPanes("", "     +56.30 m (MSL)"));
  page.push_back("");
  page.push_back(DotLine("HEALTH MONITOR", "[ OK ]"));
  page.push_back("Self Test: OK  Int Pwr: OK  Oven Pwr: OK  OCXO: OK  EFC: OK  GPS Rcv: OK");
  return page;
}

}  // namespace monitor::sim
