// The report as drawn on each program's surface: a box whose text stands out from its background
// by a WCAG contrast of at least 4.5:1, worked out from the palette the program has set up when a
// settings failure comes, and the detail line in the box with the report line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "common/fatal_error.h"
#include "display/display_surface.h"
#include "quillet/quillet.h"
#include "runtime/fatal_report.h"
#include "tessel/tessel.h"
#include "tests/support/fakes.h"
#include "tests/support/memory_log_sink.h"
#include "tests/support/screen_reader.h"

namespace monitor {
namespace {

using testing::FakeDisplayHost;
using testing::FakeLink;
using testing::FakeSettings;
using testing::FakeTicker;

// WCAG 2 relative luminance of a palette entry as the window shows it (6-bit levels to 8 bits).
double Luminance(PaletteLevels levels) {
  auto linear = [](std::uint8_t level6) {
    const double c = std::round(level6 * 255.0 / 63.0) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(levels.red) + 0.7152 * linear(levels.green) + 0.0722 * linear(levels.blue);
}

double Contrast(PaletteLevels a, PaletteLevels b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ContrastRatio, MatchesKnownPairs) {
  EXPECT_NEAR(Contrast({0, 0, 0}, {63, 63, 63}), 21.0, 1e-9);
  EXPECT_NEAR(Contrast({42, 42, 42}, {42, 42, 42}), 1.0, 1e-9);
  // The report's old colour on Quillet's cream, 170,170,170 on 255,255,215: hard to read.
  EXPECT_NEAR(Contrast({42, 42, 42}, {63, 63, 53}), 2.27, 0.01);
}

// Starts a program whose settings cannot be read, so that the report comes with the palette as
// the program set it up, and runs the report on its surface.
struct Program {
  const char* moduleName;
  std::function<void(DisplaySurface&, SettingsSource&, Link&, Ticker&)> start;
};

TEST(ReportBox, TextContrastsWithItsBackgroundInEveryProgram) {
  const Program programs[] = {
      {"Quillet",
       [](DisplaySurface& s, SettingsSource& settings, Link& link, Ticker& ticker) {
         testing::MemoryLogSink sink;
         Quillet q{{s, settings, link, ticker, sink}};
         StartQuillet(q);
       }},
      {"Tessel",
       [](DisplaySurface& s, SettingsSource& settings, Link& link, Ticker& ticker) {
         Tessel t{{s, settings, link, ticker}};
         StartTessel(t);
       }},
  };
  const std::string detail = "Z3815A.SET: No such file or directory";
  for (const Program& program : programs) {
    SCOPED_TRACE(program.moduleName);
    FakeDisplayHost host;
    DisplaySurface surface(host);
    FakeSettings settings;
    settings.failWith = "File not found";
    FakeLink link;
    FakeTicker ticker;
    try {
      program.start(surface, settings, link, ticker);
      FAIL() << "the settings were read";
    } catch (const FatalError&) {
    }
    ASSERT_TRUE(surface.IsOpen());
    std::fflush(stdout);
    ReportFatalError(message::kFileNotFound, detail, {program.moduleName, &surface, {}, {}});

    // The rows that read the report line and the detail line, and the attributes of their cells.
    int reportRow = 0;
    int detailRow = 0;
    int column = 0;
    const std::string reportStart = "File not found in module ";
    for (int row = 1; row <= kTextRows; ++row) {
      for (int c = 1; c + static_cast<int>(reportStart.size()) - 1 <= kTextColumns; ++c) {
        if (testing::RowText(surface, row, c, static_cast<int>(reportStart.size())) ==
            reportStart) {
          reportRow = row;
          column = c;
        }
      }
    }
    ASSERT_GT(reportRow, 0) << "no report line on the surface";
    std::string lowerName(program.moduleName);
    for (char& ch : lowerName)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string detailLine = lowerName + ": " + detail;
    if (testing::RowText(surface, reportRow + 1, column, static_cast<int>(detailLine.size())) ==
        detailLine) {
      detailRow = reportRow + 1;
    }
    EXPECT_GT(detailRow, 0) << "no detail line under the report line";

    std::set<int> attributes;
    for (int row : {reportRow, detailRow}) {
      for (int c = column; c < column + static_cast<int>(detailLine.size()); ++c) {
        for (int y = (row - 1) * kCellHeight; y < row * kCellHeight; ++y) {
          for (int x = (c - 1) * kCellWidth; x < c * kCellWidth; ++x)
            attributes.insert(surface.Pixel(x, y));
        }
      }
    }
    ASSERT_EQ(attributes.size(), 2u) << "text and background, nothing else";
    const PaletteLevels a = surface.PaletteEntry(*attributes.begin());
    const PaletteLevels b = surface.PaletteEntry(*attributes.rbegin());
    EXPECT_GE(Contrast(a, b), 4.5)
        << "attributes " << *attributes.begin() << " and " << *attributes.rbegin();
  }
}

TEST(ReportBox, ALongDetailIsCutAtSpacesIntoRowsOfTheBox) {
  FakeDisplayHost host;
  DisplaySurface surface(host);
  surface.OpenDisplay();
  const std::string detail =
      "Z3815A.SET: the data ends before the line speed (item 2 of 4); its lines end with LF alone "
      "and must end with CR LF (unix2dos Z3815A.SET), or be written on one line: 1,9600,10,0";
  std::fflush(stdout);
  ReportFatalError(message::kInputPastEndOfFile, detail, {"Quillet", &surface, {}, {}});
  // The rows of the box's text, from the report line on, trimmed and joined with one space.
  int row = 1;
  while (row < kTextRows && testing::RowText(surface, row, 3, 5) != "Input")
    ++row;
  std::string joined;
  for (int r = row + 1; r <= kTextRows; ++r) {
    std::string text = testing::RowText(surface, r, 3, 76);
    text.erase(text.find_last_not_of(' ') + 1);
    if (text.empty() || text[0] == testing::kUnreadableCell) break;  // the frame
    joined += (joined.empty() ? "" : " ") + text;
  }
  EXPECT_EQ(joined, "quillet: " + detail);
}

}  // namespace
}  // namespace monitor
