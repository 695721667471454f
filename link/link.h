// The serial link to the receiver as the programs use it; a fake in tests.
#pragma once

#include <cstdint>
#include <string_view>

namespace monitor {

class Link {
 public:
  virtual ~Link() = default;
  // Throws FatalError: "Bad file name", "Device unavailable", "Permission denied".
  virtual void OpenLink(std::string_view comPort, std::string_view baudRate) = 0;
  // Queues the bytes and one CR; never waits for an answer, never fails. Dropped while the port
  // is away.
  virtual void SendCommand(std::string_view command) = 0;
  // 0..512; never fails, never waits.
  virtual int BytesWaiting() = 0;
  // Throws FatalError("Device I/O error") or ("Communication-buffer overflow") when latched.
  virtual std::uint8_t ReadByte() = 0;
  // Drains what is being sent, drops DTR and RTS and releases the port. Safe to call twice.
  virtual void CloseLink() = 0;
  // False while an open port has gone away (unplugged, hung up) and not yet come back; never
  // waits. A link whose port cannot go away is always present.
  virtual bool PortPresent() { return true; }
};

}  // namespace monitor
