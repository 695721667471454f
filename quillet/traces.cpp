// The chart marks of one strip-chart column: the EFC dot (which also moves the chart on a column
// and redraws it at the right edge), the 1PPS dots, the satellite bars and the holdover tick.
// Coordinates are computed in double; the surface rounds them and clips what is off the screen.
#include <cmath>
#include <cstdint>
#include <optional>

#include "common/rounding.h"
#include "quillet/quillet.h"

namespace monitor {
namespace {

// The chart column runs 2..638; reaching 639 starts a fresh chart at column 2.
constexpr int kWrapColumn = 639;

constexpr double kEfcBaseY = 256.0;
constexpr std::uint32_t kEfcBitsMask = 511;  // the dot shows the low 9 bits of the EFC value
constexpr double kPpsChartY = 256.0;
constexpr double kPpsZeroOffset = 128.0;
constexpr double kPixelsPerSecond = 1e9;  // one pixel per nanosecond
constexpr double kSatelliteBaseY = 300.0;
constexpr double kPixelsPerSatellite = 3.0;
constexpr double kHoldoverTopY = 258.0;
constexpr double kHoldoverBottomY = 260.0;

// The low 9 bits of the EFC value as a signed 32-bit integer. A value whose rounding lies outside
// that range has no such integer: it gets no dot rather than an undefined conversion.
std::optional<std::uint32_t> EfcLowBits(double efcValue) {
  const double whole = RoundHalfEven(efcValue);
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return std::nullopt;
  const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(whole));
  return bits & kEfcBitsMask;
}

}  // namespace

void PlotEfc(Quillet& q) {
  ++q.chartX;
  if (q.chartX >= kWrapColumn) {
    q.chartX = kFirstChartColumn;
    DrawScreen(q);
  }
  const std::optional<std::uint32_t> v = EfcLowBits(q.efcValue);
  if (!v) return;
  const double y = kEfcBaseY - static_cast<double>(*v) / 2.0;
  q.surface.PutPixel(q.chartX, y, kEfcColour);
}

void PlotTimeInterval(Quillet& q) {
  if (q.chartX == kFirstChartColumn) q.avgTimeInterval = q.timeIntervalValue;
  q.avgTimeInterval = (15.0 * q.avgTimeInterval + q.timeIntervalValue) / 16.0;
  const double readingY = kPpsChartY - kPixelsPerSecond * q.timeIntervalValue - kPpsZeroOffset;
  q.surface.PutPixel(q.chartX, readingY, kPpsColour);
  const double averageY = kPpsChartY - kPixelsPerSecond * q.avgTimeInterval - kPpsZeroOffset;
  q.surface.PutPixel(q.chartX, averageY, kPpsColour);
}

void PlotTracked(Quillet& q) {
  const double top = kSatelliteBaseY - kPixelsPerSatellite * static_cast<double>(q.avgTracked);
  q.surface.DrawLine(q.chartX, top, q.chartX, kSatelliteBaseY, kSatsColour);
}

void PlotHoldover(Quillet& q) {
  q.surface.DrawLine(q.chartX, kHoldoverTopY, q.chartX, kHoldoverBottomY, kHoldColour);
}

void PlotVisible(Quillet& q) {
  const double top = kSatelliteBaseY - kPixelsPerSatellite * static_cast<double>(q.visibleCount);
  const double barTop =
      kSatelliteBaseY - 1.0 - kPixelsPerSatellite * static_cast<double>(q.avgTracked);
  q.surface.DrawLine(q.chartX, top, q.chartX, barTop, kVisibleColour);
}

}  // namespace monitor
