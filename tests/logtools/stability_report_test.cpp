// The stability figures as written: the aligned table, CSV that reads back exactly, the phase
// file, and the picture's data with the zeros log axes cannot show.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "logtools/stability_report.h"

namespace monitor::logtools {
namespace {

const std::vector<StabilityRow> kRows = {
    {1, 6, 2.3570226039551585e-10, 1, 2.3570226039551585e-10, 8.16496580927726e-10, 1},
    {2, 12, 1.25e-11, 123456, 0, 0, 99}};

TEST(StabilityReport, TableColumnsLineUpUnderTheirHeadings) {
  const std::string text = StabilityText(kRows);
  std::istringstream lines(text);
  std::string header, first, second;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(header, "     tau (s)         ADEV         MDEV     TDEV (s)  ADEV terms  MDEV terms");
  EXPECT_EQ(first, "           6   2.3570e-10   2.3570e-10   8.1650e-10           1           1");
  EXPECT_EQ(second, "          12   1.2500e-11   0.0000e+00   0.0000e+00      123456          99");
}

TEST(StabilityReport, CsvKeepsEveryDigit) {
  EXPECT_EQ(StabilityCsv(kRows),
            "tau_s,adev,mdev,tdev_s,adev_terms,mdev_terms\n"
            "6,2.3570226039551585e-10,2.3570226039551585e-10,8.16496580927726e-10,1,1\n"
            "12,1.25e-11,0,0,123456,99\n");
}

TEST(StabilityReport, PhaseOneValueALineAndZerosAreNoPoints) {
  const std::vector<double> phase = {2.5e-9, -1.234e-9, 0, 1e-3};
  EXPECT_EQ(PhaseText(phase), "2.5e-09\n-1.234e-09\n0\n0.001\n");
  EXPECT_EQ(StabilityPlotData(kRows),
            "6 2.3570226039551585e-10 2.3570226039551585e-10 8.16496580927726e-10\n"
            "12 1.25e-11 NaN NaN\n");
  EXPECT_TRUE(HasPointToDraw(kRows));
  EXPECT_FALSE(HasPointToDraw({{1, 6, 0, 5, 0, 0, 5}}));
}

}  // namespace
}  // namespace monitor::logtools
