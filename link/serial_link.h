// The serial link on a termios port: COM1/COM2 opened, configured and locked, a receiving thread
// that fills the receive queue and wakes the main loop, command lines written to the port.
#pragma once

#include <termios.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "link/link.h"
#include "link/receive_queue.h"

namespace monitor {

class SerialLink : public Link {
 public:
  // wake is called from the receiving thread after every append to the receive queue.
  explicit SerialLink(std::function<void()> wake);
  ~SerialLink() override;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  void OpenLink(std::string_view comPort, std::string_view baudRate) override;
  void SendCommand(std::string_view command) override;
  int BytesWaiting() override;
  // Waits for a byte only when the queue is empty, which the programs never let happen.
  std::uint8_t ReadByte() override;
  void CloseLink() override;

 private:
  struct LineErrorCounts {
    long long total = 0;
    bool available = false;  // a pseudo-terminal has no counters
  };

  void Receive();
  // Sleeps up to timeoutMs; true when the stop descriptor was signalled.
  bool WaitForStop(int timeoutMs) const;
  LineErrorCounts ReadLineErrorCounts() const;
  void NotifyArrival();
  void ReleaseDescriptors();

  std::function<void()> wake_;
  ReceiveQueue queue_;
  int fd_ = -1;
  int stopFd_ = -1;
  long speed_ = 0;
  termios saved_{};
  bool savedValid_ = false;
  LineErrorCounts baseline_;
  std::thread receiver_;
  std::mutex arrivalMutex_;
  std::condition_variable arrival_;
};

}  // namespace monitor
