// A Link in front of a real one that counts the bytes the main loop takes out of it, for the
// benchmarks that must know how far the loop has got. The count may be read from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/link.h"

namespace monitor {

class CountingLink : public Link {
 public:
  CountingLink(Link& inner, std::atomic<std::size_t>& taken) : inner_(inner), taken_(taken) {}
  void OpenLink(std::string_view comPort, std::string_view baudRate) override {
    inner_.OpenLink(comPort, baudRate);
  }
  void SendCommand(std::string_view command) override { inner_.SendCommand(command); }
  int BytesWaiting() override { return inner_.BytesWaiting(); }
  std::uint8_t ReadByte() override {
    const std::uint8_t byte = inner_.ReadByte();
    taken_.fetch_add(1, std::memory_order_release);
    return byte;
  }
  void CloseLink() override { inner_.CloseLink(); }
  bool PortPresent() override { return inner_.PortPresent(); }

 private:
  Link& inner_;
  std::atomic<std::size_t>& taken_;
};

}  // namespace monitor
