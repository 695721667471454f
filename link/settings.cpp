// Reading the items of a settings file from its bytes: text items (quoted or not) and the one
// number item, with the file's own rules for spaces, commas, CR, LF and the end of the data.
#include <array>
#include <cfloat>
#include <cmath>
#include <optional>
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

// Some editors begin a UTF-8 file with these bytes.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view WithoutByteOrderMark(std::string_view fileBytes) {
  if (fileBytes.starts_with(kByteOrderMark)) fileBytes.remove_prefix(kByteOrderMark.size());
  return fileBytes;
}

// Lines ended by LF alone, which the items never take for line ends: an LF and not a single CR.
bool LineFeedLinesOnly(std::string_view data) {
  return data.find(kLineFeed) != std::string_view::npos &&
         data.find(kCarriageReturn) == std::string_view::npos;
}

std::string WithCarriageReturns(std::string_view data) {
  std::string lines;
  lines.reserve(data.size() * 2);
  for (char c : data) {
    if (c == kLineFeed) lines.push_back(kCarriageReturn);
    lines.push_back(c);
  }
  return lines;
}

// The text item read last, when the data ran out right after it.
struct TextItemRead {
  SettingsItem item;
  std::string value;
};

// Why the data ran out before an item: which item, and for items written on one line with
// spaces between them (which a text item keeps as its own bytes), what to write instead.
std::string EndOfDataDetail(std::string_view fileBytes, int itemCount, SettingsItem item,
                            const std::optional<TextItemRead>& before) {
  const auto index = static_cast<std::size_t>(item);
  std::string detail = std::string(kSettingsFileName) + ": the data ends";
  if (fileBytes.find(kCtrlZ) != std::string_view::npos) detail += " at a Ctrl-Z byte";
  detail += " before the " + std::string(kItemNames[index]) + " (item " +
            std::to_string(index + 1) + " of " + std::to_string(itemCount) + ")";
  if (before && before->value.find_first_of(" \t") != std::string::npos) {
    detail += "; the " + std::string(kItemNames[static_cast<std::size_t>(before->item)]) +
              " reads \"" + ShownValue(before->value) +
              "\": items are separated by commas or line ends, not by spaces: 1,9600,10,0";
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
    std::string value = GatherText();
    lastText_ = TextItemRead{item, value};
    return value;
  }

  // The number item's value; field and found tell what the file held there.
  float ReadNumberItem(SettingsItem item, std::string& field, bool& found) {
    BeginItem(item);
    lastText_.reset();
    field = GatherField(true);
    try {
      const NumberReading reading = ReadNumber(field);
      found = reading.found;
      return ToSingle(reading.value);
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
      throw FatalError(message::kInputPastEndOfFile,
                       EndOfDataDetail(fileBytes_, itemCount_, item, lastText_));
    }
    itemLine_ = LineAt(pos_);
  }

  std::string GatherText() {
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
  std::optional<TextItemRead> lastText_;  // while the item read last was a text item
};

Settings ReadItems(std::string data, std::string_view fileBytes, int itemCount) {
  ItemReader reader(std::move(data), fileBytes, itemCount);
  Settings settings;
  auto lineOf = [&settings](SettingsItem item) -> int& {
    return settings.itemLines[static_cast<std::size_t>(item)];
  };
  settings.comPort = reader.ReadText(SettingsItem::kComPort);
  lineOf(SettingsItem::kComPort) = reader.ItemLine();
  settings.baudRate = reader.ReadText(SettingsItem::kBaudRate);
  lineOf(SettingsItem::kBaudRate) = reader.ItemLine();
  settings.updateRate = reader.ReadNumberItem(SettingsItem::kUpdateRate, settings.updateRateField,
                                              settings.updateRateIsNumber);
  lineOf(SettingsItem::kUpdateRate) = reader.ItemLine();
  if (itemCount >= 4) {
    settings.diagnosticFlag = reader.ReadText(SettingsItem::kDiagnosticFlag);
    lineOf(SettingsItem::kDiagnosticFlag) = reader.ItemLine();
  }
  return settings;
}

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
  fileBytes = WithoutByteOrderMark(fileBytes);
  std::string data = ItemData(fileBytes);
  if (!LineFeedLinesOnly(data)) return ReadItems(std::move(data), fileBytes, itemCount);
  // A file that reads as it stands (a one-line 1,9600,10,0 with an LF) reads the same; one that
  // does not is read as the CR LF lines it was meant to have.
  try {
    return ReadItems(data, fileBytes, itemCount);
  } catch (const FatalError&) {
  }
  return ReadItems(WithCarriageReturns(data), fileBytes, itemCount);
}

}  // namespace monitor
