// A log sink in memory: every write-out is recorded as one block.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quillet/log.h"

namespace monitor::testing {

class MemoryLogSink : public LogSink {
 public:
  void Open() override { open = true; }
  void Write(std::string_view bytes) override { blocks.emplace_back(bytes); }
  void Close() override {
    open = false;
    ++closeCount;
  }

  std::string Contents() const {
    std::string all;
    for (const auto& b : blocks)
      all += b;
    return all;
  }

  bool open = false;
  int closeCount = 0;
  std::vector<std::string> blocks;
};

}  // namespace monitor::testing
