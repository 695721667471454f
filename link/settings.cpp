// Reading the items of a settings file from its bytes: text items (quoted or not) and the one
// number item, with the file's own rules for spaces, commas, CR, LF and the end of the data.
#include <array>
#include <cfloat>
#include <cmath>
#include <string>

#include "common/fatal_error.h"
#include "link/settings.h"
#include "numbers/parse_number.h"

namespace monitor {
namespace {

constexpr char kCtrlZ = 26;
constexpr char kSpace = ' ';
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kComma = ',';
constexpr char kQuote = '"';

constexpr std::array<std::string_view, 4> kItemNames = {"port number", "line speed", "update rate",
                                                        "diagnostic flag"};
// A value shown in a message is cut to this many bytes.
constexpr std::size_t kShownValueBytes = 40;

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

// Why the data ran out before an item: which item, and for a file whose lines end with LF alone
// (which the items never take for line ends), what to do about it.
std::string EndOfDataDetail(std::string_view fileBytes, int itemCount, SettingsItem item) {
  const auto index = static_cast<std::size_t>(item);
  std::string detail = std::string(kSettingsFileName) + ": the data ends";
  if (fileBytes.find(kCtrlZ) != std::string_view::npos) detail += " at a Ctrl-Z byte";
  detail += " before the " + std::string(kItemNames[index]) + " (item " +
            std::to_string(index + 1) + " of " + std::to_string(itemCount) + ")";
  if (fileBytes.find(kLineFeed) != std::string_view::npos &&
      fileBytes.find(kCarriageReturn) == std::string_view::npos) {
    detail += "; its lines end with LF alone and must end with CR LF (unix2dos " +
              std::string(kSettingsFileName) + "), or be written on one line: 1,9600,10,0";
  }
  return detail;
}

class ItemReader {
 public:
  ItemReader(std::string data, std::string_view fileBytes, int itemCount)
      : data_(std::move(data)), fileBytes_(fileBytes), itemCount_(itemCount) {}

  // The line (from 1) on which the last item read began.
  int ItemLine() const { return itemLine_; }

  std::string ReadText(SettingsItem item) {
    BeginItem(item);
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

  float ReadNumber(SettingsItem item) {
    BeginItem(item);
    const std::string field = GatherField(true);
    try {
      return ToSingle(ParseNumber(field));
    } catch (const FatalError& e) {
      const std::string where =
          std::string(kSettingsFileName) + ", line " + std::to_string(itemLine_) + ": ";
      const std::string what = std::string(kItemNames[static_cast<std::size_t>(item)]) + " \"" +
                               ShownValue(field) + "\"";
      if (e.Message() == message::kTypeMismatch) {
        throw FatalError(e.Message(), where + what + " ends in a type character that does not fit");
      }
      throw FatalError(e.Message(), where + what + " is too large");
    }
  }

 private:
  bool AtEnd() const { return pos_ >= data_.size(); }

  void BeginItem(SettingsItem item) {
    while (!AtEnd() && data_[pos_] == kSpace)
      ++pos_;
    if (AtEnd()) {
      throw FatalError(message::kInputPastEndOfFile, EndOfDataDetail(fileBytes_, itemCount_, item));
    }
    itemLine_ = LineAt(pos_);
  }

  // Lines as an editor counts them: CR LF, CR alone and LF alone each end one.
  int LineAt(std::size_t pos) {
    for (; countedTo_ < pos; ++countedTo_) {
      const char c = data_[countedTo_];
      if (c == kLineFeed && countedTo_ > 0 && data_[countedTo_ - 1] == kCarriageReturn) continue;
      if (c == kLineFeed || c == kCarriageReturn) ++line_;
    }
    return line_;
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
  std::string_view fileBytes_;
  int itemCount_;
  std::size_t pos_ = 0;
  std::size_t countedTo_ = 0;
  int line_ = 1;
  int itemLine_ = 0;
};

}  // namespace

std::string ShownValue(std::string_view value) {
  std::string shown;
  for (std::size_t i = 0; i < value.size() && i < kShownValueBytes; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 32 || c == 127) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (value.size() > kShownValueBytes) shown += "...";
  return shown;
}

std::string WhereInSettingsFile(const Settings& settings, SettingsItem item) {
  const int line = settings.itemLines[static_cast<std::size_t>(item)];
  std::string where(kSettingsFileName);
  if (line > 0) where += ", line " + std::to_string(line);
  return where;
}

Settings ReadSettingsFrom(std::string_view fileBytes, int itemCount) {
  ItemReader reader(ItemData(fileBytes), fileBytes, itemCount);
  Settings settings;
  auto lineOf = [&settings](SettingsItem item) -> int& {
    return settings.itemLines[static_cast<std::size_t>(item)];
  };
  settings.comPort = reader.ReadText(SettingsItem::kComPort);
  lineOf(SettingsItem::kComPort) = reader.ItemLine();
  settings.baudRate = reader.ReadText(SettingsItem::kBaudRate);
  lineOf(SettingsItem::kBaudRate) = reader.ItemLine();
  settings.updateRate = reader.ReadNumber(SettingsItem::kUpdateRate);
  lineOf(SettingsItem::kUpdateRate) = reader.ItemLine();
  if (itemCount >= 4) {
    settings.diagnosticFlag = reader.ReadText(SettingsItem::kDiagnosticFlag);
    lineOf(SettingsItem::kDiagnosticFlag) = reader.ItemLine();
  }
  return settings;
}

}  // namespace monitor
