// The chart marks: where each dot, bar and tick lands, the column's advance and wrap with the
// redraw, and readings too large for a pixel coordinate, which draw nothing.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "quillet/quillet.h"
#include "tests/support/fakes.h"
#include "tests/support/memory_log_sink.h"
#include "tests/support/quillet_rig.h"

namespace monitor {
namespace {

constexpr int kEfcInk = 14;
constexpr int kPpsInk = 9;
constexpr int kTrackedInk = 10;
constexpr int kVisibleInk = 2;
constexpr int kHoldoverInk = 12;
constexpr int kChartAreaInk = 1;

class TracesTest : public ::testing::Test, protected testing::QuilletRig {
 protected:
  void SetUp() override { surface.OpenDisplay(); }

  // The y of every pixel that is not attribute 0 in column x (the surface starts all 0).
  std::vector<int> Marked(int x) const {
    std::vector<int> ys;
    for (int y = 0; y < kScreenHeight; ++y)
      if (surface.Pixel(x, y) != 0) ys.push_back(y);
    return ys;
  }
  std::vector<int> Span(int from, int to) const {
    std::vector<int> ys;
    for (int y = from; y <= to; ++y)
      ys.push_back(y);
    return ys;
  }
  bool ScreenBlank() const {
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x)
        if (surface.Pixel(x, y) != 0) return false;
    return true;
  }
};

TEST_F(TracesTest, EfcDotRows) {
  struct Case {
    double efc;
    std::optional<int> y;
  };
  const Case cases[] = {
      {0, 256},
      {1, 256},
      {2, 255},
      {3, 254},
      {4, 254},
      {5, 254},
      {7, 252},
      {510, 1},
      {511, 0},
      {512, 256},
      {-1, 0},
      {-512, 256},
      {1000.5, 12},  // rounds to the even 1000: v = 488
      {1001.5, 11},  // rounds to 1002: v = 490
      {-0.5, 256},
      {2.5, 255},  // to the even 2, not up to 3
      {-1.5, 1},   // to the even -2: v = 510
      {2147483647.0, 0},
      {2147483647.4, 0},
      {-2147483648.0, 256},
      {-2147483648.5, 256},  // rounds to the even -2147483648
      // No signed 32-bit integer: no dot.
      {2147483647.5, std::nullopt},
      {-2147483649.0, std::nullopt},
      {1e300, std::nullopt},
      {-1e300, std::nullopt},
  };
  int x = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.efc);
    q.chartX = x;
    q.efcValue = c.efc;
    PlotEfc(q);
    ++x;
    ASSERT_EQ(q.chartX, x);
    if (c.y) {
      EXPECT_EQ(Marked(x), std::vector<int>{*c.y});
      EXPECT_EQ(surface.Pixel(x, *c.y), kEfcInk);
    } else {
      EXPECT_TRUE(Marked(x).empty());
    }
  }
}

TEST_F(TracesTest, TimeIntervalDotRows) {
  struct Case {
    double seconds;
    std::optional<int> y;
  };
  const Case cases[] = {
      {0, 128},
      {1e-7, 28},
      {-1e-7, 228},
      {-3.51e-7, 479},
      {1.285e-7, 0},
      {-3.52e-7, std::nullopt},
      {1.29e-7, std::nullopt},
      {1e-3, std::nullopt},
      {5, std::nullopt},
      {-5, std::nullopt},
      {1e30, std::nullopt},
      {-1e30, std::nullopt},
      {1e290, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    surface.ClearScreen();
    q.chartX = 2;  // the average restarts from the reading: both dots on one pixel
    q.avgTimeInterval = 1e-8;
    q.timeIntervalValue = c.seconds;
    PlotTimeInterval(q);
    EXPECT_DOUBLE_EQ(q.avgTimeInterval, c.seconds);
    if (c.y) {
      EXPECT_EQ(Marked(2), std::vector<int>{*c.y});
      EXPECT_EQ(surface.Pixel(2, *c.y), kPpsInk);
    } else {
      EXPECT_TRUE(ScreenBlank());
    }
  }
}

TEST_F(TracesTest, TimeIntervalAverageWeighsEachReadingOneSixteenth) {
  q.chartX = 3;
  q.avgTimeInterval = 0;
  q.timeIntervalValue = 16e-9;
  PlotTimeInterval(q);
  EXPECT_DOUBLE_EQ(q.avgTimeInterval, 1e-9);
  EXPECT_EQ(Marked(3), (std::vector<int>{112, 127}));

  q.timeIntervalValue = 0;
  PlotTimeInterval(q);
  EXPECT_DOUBLE_EQ(q.avgTimeInterval, 15e-9 / 16);
}

TEST_F(TracesTest, TrackedBars) {
  struct Case {
    float average;
    int top;
  };
  const Case cases[] = {{8, 276}, {7.5f, 278}, {8.5f, 274}, {0, 300}, {12, 264}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.average);
    surface.ClearScreen();
    q.chartX = 40;
    q.avgTracked = c.average;
    PlotTracked(q);
    EXPECT_EQ(Marked(40), Span(c.top, 300));
    EXPECT_EQ(surface.Pixel(40, 300), kTrackedInk);
    EXPECT_EQ(surface.Pixel(40, c.top), kTrackedInk);
  }
}

TEST_F(TracesTest, VisibleLineAgainstTheTrackedBar) {
  struct Case {
    float visible;
    float average;
    int from, to;
  };
  const Case cases[] = {
      {10, 8, 270, 275},  // above the bar, just clear of its top pixel 276
      {8, 8, 275, 276},   // equal: two pixels, the lower one on the bar's top
      {6, 8, 275, 282},   // fewer: down into the bar
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.visible);
    surface.ClearScreen();
    q.chartX = 50;
    q.avgTracked = c.average;
    q.visibleCount = c.visible;
    PlotTracked(q);
    PlotVisible(q);
    for (int y = c.from; y <= c.to; ++y)
      EXPECT_EQ(surface.Pixel(50, y), kVisibleInk) << y;
    EXPECT_NE(surface.Pixel(50, c.from - 1), kVisibleInk);
    EXPECT_NE(surface.Pixel(50, c.to + 1), kVisibleInk);
  }
}

TEST_F(TracesTest, HoldoverTick) {
  q.chartX = 60;
  PlotHoldover(q);
  EXPECT_EQ(Marked(60), (std::vector<int>{258, 259, 260}));
  EXPECT_EQ(surface.Pixel(60, 259), kHoldoverInk);
}

// At the right edge the chart starts again at column 2 on a fresh chart; the marks that follow
// land at column 2 too and the 1PPS average restarts from the reading.
TEST_F(TracesTest, WrapRedrawsAndRestarts) {
  q.chartX = 100;
  q.avgTracked = 8;
  PlotTracked(q);
  ASSERT_EQ(surface.Pixel(100, 290), kTrackedInk);

  q.chartX = 638;
  q.efcValue = 0;
  PlotEfc(q);
  EXPECT_EQ(q.chartX, 2);
  EXPECT_EQ(surface.Pixel(100, 290), kChartAreaInk);  // the old bar is gone
  EXPECT_EQ(surface.Pixel(320, 150), kChartAreaInk);
  EXPECT_EQ(surface.Pixel(2, 256), kEfcInk);

  q.avgTimeInterval = 1e-7;
  q.timeIntervalValue = -2e-8;
  PlotTimeInterval(q);
  EXPECT_DOUBLE_EQ(q.avgTimeInterval, -2e-8);
  EXPECT_EQ(surface.Pixel(2, 148), kPpsInk);
  PlotTracked(q);
  EXPECT_EQ(surface.Pixel(2, 276), kTrackedInk);

  q.efcValue = 2;
  PlotEfc(q);
  EXPECT_EQ(q.chartX, 3);
  EXPECT_EQ(surface.Pixel(3, 255), kEfcInk);
}

}  // namespace
}  // namespace monitor
