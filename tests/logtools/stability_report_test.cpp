// The stability figures as written: the aligned blocks with what is measured at their head, CSV
// that reads back exactly (its first columns as before), the phase file with missing samples, and
// the picture's data with the zeros and missing values log axes cannot show.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "logtools/stability_report.h"

namespace monitor::logtools {
namespace {

// The same two rows go through the table, CSV and plot writers, and the text is compared
// literally, so a changed width, digit or column order fails. The first row has all four
// deviations but an EDF and bounds for ADEV alone; the second has just ADEV, with neither. A value
// left unset must come out as a dash in the table, an empty field in the CSV and NaN in the plot
// data.
std::vector<StabilityRow> Rows() {
  StabilityRow first;
  first.averagingFactor = 1;
  first.tauSeconds = 6;
  first.adev = 2.3570226039551585e-10;
  first.adevTerms = 1;
  first.mdev = 2.3570226039551585e-10;
  // TDEV is tau / sqrt(3) times MDEV: 6 / 1.7321 x 2.3570e-10 = 8.1650e-10.
  first.tdevSeconds = 8.16496580927726e-10;
  first.mdevTerms = 1;
  first.hdev = 1e-10;
  first.hdevTerms = 3;
  first.noiseAlpha = 2;
  first.adevEdf = 1;
  first.adevBounds = {1e-10, 5e-10};
  StabilityRow second;  // no MDEV, TDEV nor HDEV term
  second.averagingFactor = 2;
  second.tauSeconds = 12;
  second.adev = 1.25e-11;
  second.adevTerms = 123456;
  second.noiseAlpha = -2;
  return {first, second};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Blank lines are kept, so they count in the indices the tests use; a final newline adds no
  // extra line.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(StabilityReport, TableSaysWhatIsMeasuredAndLinesUpEachBlock) {
  const auto lines = Lines(StabilityText(Rows(), 0.95));
  // Three lines at the head, then four blocks of title, header and two rows with a blank line
  // between blocks: 3 + 4 x 4 + 3 = 22. Stopping here keeps the indexing below in range.
  ASSERT_GE(lines.size(), 22u);
  EXPECT_EQ(lines[0], kWhatIsMeasured);
  EXPECT_NE(lines[1].find("the 95 % confidence interval"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[3], "Overlapping Allan deviation");
  EXPECT_EQ(lines[4],
            "     tau (s)        ADEV       lower       upper       terms         EDF  noise");
  EXPECT_EQ(lines[5],
            "           6  2.3570e-10  1.0000e-10  5.0000e-10           1           1  white PM");
  EXPECT_EQ(lines[6],
            "          12  1.2500e-11           -           -      123456           -  RW FM");
  EXPECT_EQ(lines[8], "Modified Allan deviation");
  EXPECT_EQ(lines[11],
            "          12           -           -           -           0           -  RW FM");
  EXPECT_EQ(lines[13], "Time deviation");
  EXPECT_EQ(lines[18], "Overlapping Hadamard deviation");
  EXPECT_EQ(lines[20].substr(0, 24), "           6  1.0000e-10");
}

TEST(StabilityReport, CsvKeepsEveryDigitAndItsFirstColumns) {
  const auto lines = Lines(StabilityCsv(Rows()));
  ASSERT_EQ(lines.size(), 3u);
  // A match at position 0 tests the prefix alone, so columns may be added after these but not
  // before or among them.
  EXPECT_EQ(lines[0].rfind("tau_s,adev,mdev,tdev_s,adev_terms,mdev_terms,hdev,hdev_terms,", 0), 0u);
  EXPECT_EQ(lines[1],
            "6,2.3570226039551585e-10,2.3570226039551585e-10,8.16496580927726e-10,1,1,1e-10,3,2,"
            "1,1e-10,5e-10,,,,,,,,");
  // A missing deviation is an empty field, but its term count is still written as 0.
  EXPECT_EQ(lines[2], "12,1.25e-11,,,123456,0,,0,-2,,,,,,,,,,,");
}

TEST(StabilityReport, PhaseAndPlotDataMarkWhatIsNotThere) {
  const std::vector<double> phase = {2.5e-9, -1.234e-9, kNoValue, 0, 1e-3};
  EXPECT_EQ(PhaseText(phase), "2.5e-09\n-1.234e-09\nNaN\n0\n0.001\n");
  const auto rows = Rows();
  // Thirteen fields a row: tau, then deviation, lower and upper bound for each of ADEV, MDEV, TDEV
  // and HDEV.
  EXPECT_EQ(StabilityPlotData(rows),
            "6 2.3570226039551585e-10 1e-10 5e-10 2.3570226039551585e-10 NaN NaN "
            "8.16496580927726e-10 NaN NaN 1e-10 NaN NaN\n"
            "12 1.25e-11 NaN NaN NaN NaN NaN NaN NaN NaN NaN NaN NaN\n");
  EXPECT_TRUE(HasPointToDraw(rows));
  // HDEV stays unset, so this row mixes zeros with a missing value, and neither counts as a point.
  StabilityRow flat;
  flat.adev = 0;
  flat.mdev = 0;
  flat.tdevSeconds = 0;
  EXPECT_FALSE(HasPointToDraw({flat}));
}

}  // namespace
}  // namespace monitor::logtools
