// Reading the items of a settings file from its bytes: text items (quoted or not) and the one
// number item, with the file's own rules for spaces, commas, CR, LF and the end of the data.
#include <cfloat>
#include <cmath>
#include <string>

#include "common/fatal_error.h"
#include "link/parse_number.h"
#include "link/settings.h"

namespace monitor {
namespace {

constexpr char kCtrlZ = 26;
constexpr char kSpace = ' ';
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kComma = ',';
constexpr char kQuote = '"';

// The file's data as the items see it: up to the first Ctrl-Z, without NUL bytes.
std::string ItemData(std::string_view fileBytes) {
  std::string data;
  data.reserve(fileBytes.size());
  for (char c : fileBytes) {
    if (c == kCtrlZ) break;
    if (c != '\0') data.push_back(c);
  }
  return data;
}

class ItemReader {
 public:
  explicit ItemReader(std::string data) : data_(std::move(data)) {}

  std::string ReadText() {
    BeginItem();
    if (data_[pos_] == kQuote) {
      std::size_t close = data_.find(kQuote, pos_ + 1);
      std::size_t end = close == std::string::npos ? data_.size() : close;
      std::string value = data_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = close == std::string::npos ? data_.size() : close + 1;
      FinishAfterSpaceOrQuote();
      return value;
    }
    std::string field = GatherField(false);
    std::size_t first = field.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    std::size_t last = field.find_last_not_of(' ');
    return field.substr(first, last - first + 1);
  }

  float ReadNumber() {
    BeginItem();
    double value = ParseNumber(GatherField(true));
    return ToSingle(value);
  }

 private:
  bool AtEnd() const { return pos_ >= data_.size(); }

  void BeginItem() {
    while (!AtEnd() && data_[pos_] == kSpace)
      ++pos_;
    if (AtEnd()) throw FatalError(message::kInputPastEndOfFile);
  }

  // Gathers an unquoted field and takes the byte that ends it, with what follows that byte.
  std::string GatherField(bool numberItem) {
    std::string field;
    bool afterLineFeed = false;  // only line feeds of this field count
    while (!AtEnd()) {
      char c = data_[pos_++];
      if (c == kComma) return field;
      if (c == kCarriageReturn) {
        if (afterLineFeed) {
          afterLineFeed = false;
          continue;
        }
        TakeLineFeedAfterCarriageReturn();
        return field;
      }
      if (numberItem && c == kSpace) {
        FinishAfterSpaceOrQuote();
        return field;
      }
      afterLineFeed = c == kLineFeed;
      if (c == kLineFeed && !numberItem) continue;
      field.push_back(c);
    }
    return field;
  }

  void FinishAfterSpaceOrQuote() {
    while (!AtEnd() && data_[pos_] == kSpace)
      ++pos_;
    if (AtEnd()) return;
    if (data_[pos_] == kComma) {
      ++pos_;
    } else if (data_[pos_] == kCarriageReturn) {
      ++pos_;
      TakeLineFeedAfterCarriageReturn();
    }
  }

  void TakeLineFeedAfterCarriageReturn() {
    if (!AtEnd() && data_[pos_] == kLineFeed) ++pos_;
  }

  // Nearest single; beyond its range is an overflow rather than an infinity.
  static float ToSingle(double value) {
    // Halfway between FLT_MAX and 2^128: from here on rounding to single gives an infinity.
    const double limit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    if (std::fabs(value) >= limit) throw FatalError(message::kOverflow);
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    float single = static_cast<float>(value);
    return single == 0.0f ? 0.0f : single;
  }

  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string WhereInSettingsFile(const Settings& settings, SettingsItem item) {
  const int line = settings.itemLines[static_cast<std::size_t>(item)];
  std::string where(kSettingsFileName);
  if (line > 0) where += ", line " + std::to_string(line);
  return where;
}

Settings ReadSettingsFrom(std::string_view fileBytes, int itemCount) {
  ItemReader reader(ItemData(fileBytes));
  Settings settings;
  settings.comPort = reader.ReadText();
  settings.baudRate = reader.ReadText();
  settings.updateRate = reader.ReadNumber();
  if (itemCount >= 4) settings.diagnosticFlag = reader.ReadText();
  return settings;
}

}  // namespace monitor
