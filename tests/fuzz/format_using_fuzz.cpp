// Fuzzes FormatUsing with arbitrary finite doubles and singles on the four pictures the monitors
// use: the field is never shorter than the picture, has exactly its width unless it begins with
// the overflow mark "%", and a field without the mark reads back as the number, rounded to the
// places the picture shows.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "numbers/format_using.h"

namespace {

constexpr std::string_view kPictures[] = {"+########", "+####.#", "##", "#"};
constexpr int kDecimals[] = {0, 1, 0, 0};

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckField(std::size_t pictureIndex, double value, const std::string& field) {
  const std::string_view picture = kPictures[pictureIndex];
  Check(field.size() >= picture.size());
  if (!field.empty() && field[0] == '%') return;
  Check(field.size() == picture.size());
  if (field.find_first_of("0123456789") == std::string::npos) return;  // a lone "-"
  char* end = nullptr;
  const double back = std::strtod(field.c_str(), &end);
  Check(end == field.c_str() + field.size());
  // Half a unit of the last shown place, plus the 16-digit form's own rounding.
  const double tolerance =
      0.5 * std::pow(10.0, -kDecimals[pictureIndex]) * (1 + 1e-9) + std::fabs(value) * 1e-15;
  Check(std::fabs(back - value) <= tolerance);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t pictureIndex = data[0] % 4;
  const bool single = (data[0] & 4) != 0;
  ++data;
  --size;
  if (single) {
    float value = 0;
    if (size < sizeof value) return 0;
    std::memcpy(&value, data, sizeof value);
    if (!std::isfinite(value)) return 0;
    CheckField(pictureIndex, value, monitor::FormatUsing(kPictures[pictureIndex], value));
  } else {
    double value = 0;
    if (size < sizeof value) return 0;
    std::memcpy(&value, data, sizeof value);
    if (!std::isfinite(value)) return 0;
    CheckField(pictureIndex, value, monitor::FormatUsing(kPictures[pictureIndex], value));
  }
  return 0;
}
