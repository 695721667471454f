// The serial link on a termios port: COM1/COM2 opened, configured and locked, a receiving thread
// that fills the receive queue and wakes the main loop (or, for a loop that waits on the port
// itself, takes the bytes only while that loop is away from its wait), command lines written to
// the port. A port that goes away while running is released and looked for again until it is back.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/link.h"
#include "link/notice_writer.h"
#include "link/receive_queue.h"

namespace monitor {

// Where the link writes its lines about the port and which devices the names stand for; tests
// point both into a scratch folder.
struct SerialLinkEnvironment {
  int noticeFd = STDERR_FILENO;
  // The devices COM1 and COM2 are when the working directory holds no entry of that name.
  std::array<std::string, 2> systemPorts{"/dev/ttyS0", "/dev/ttyS1"};
  // Whether the receiving thread lets bytes that come at a serial line's pace gather for about a
  // frame before it reads again (a monitor draws once a frame); a relay that passes each byte on
  // reads at once.
  bool gatherAtLinePace = true;
  // A relay's own way in: when set, each chunk read from the port is handed here on the
  // receiving thread, in place of the receive queue and the wake after each append, so that
  // passing a chunk on costs no copy into the queue, no taking it back byte by byte and no queue
  // that a large read can overflow. lineError: the port counted a framing error, an overrun or a
  // break since the last chunk. The wake still tells of the port going away and coming back.
  std::function<void(std::span<const std::uint8_t> chunk, bool lineError)> takeChunk = nullptr;
};

class SerialLink : public Link {
 public:
  // wake is called from the receiving thread after every append to the receive queue, and when
  // the port goes away or comes back. programName (in lower case) begins each line written about
  // the port.
  explicit SerialLink(std::function<void()> wake, std::string_view programName = {},
                      SerialLinkEnvironment environment = {});
  ~SerialLink() override;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  void OpenLink(std::string_view comPort, std::string_view baudRate) override;
  // The same for a device named by its path (or by a link to it), with no fall-back to a UART.
  void OpenDevice(std::string_view path, std::string_view baudRate);
  void SendCommand(std::string_view command) override;
  int BytesWaiting() override;
  // Waits for a byte only when the queue is empty, which the programs never let happen.
  std::uint8_t ReadByte() override;
  void CloseLink() override;
  bool PortPresent() override;

  // For a main loop that waits on the port itself, so that a chunk wakes one thread, not two:
  // the loop's wait also watches ArrivalDescriptor() for POLLIN (bytes, or the port failing), calls
  // LoopSleeping() right before it and LoopAwake() right after; LoopAwake reads what is there
  // into the receive queue with the same overflow and line-error latching. Once the loop waits so,
  // the receiving thread leaves the bytes to it and watches only for the port's loss and return;
  // it takes them itself again whenever the loop has been away from its wait for kLoopAwayMs, so
  // bytes still leave the line while the program is busy. Main thread only.
  static constexpr int kLoopAwayMs = 100;
  // -1 while there is nothing to watch (the port away, the link closed).
  int ArrivalDescriptor() const;
  void LoopSleeping();
  // watched: the wait watched ArrivalDescriptor(); readable: it found it readable. After a wait
  // that did not watch it, what came meanwhile is taken too. Whether it took any bytes.
  bool LoopAwake(bool watched, bool readable);

 private:
  struct LineErrorCounts {
    long long total = 0;
    bool available = false;  // a pseudo-terminal has no counters
  };
  // What a port name leads to, and how to name it in a message ("COM1 -> /dev/ttyUSB0").
  struct Resolution {
    std::string path;
    std::string shownAs;
    bool throughEntry = false;
  };
  // An open port, set up and locked.
  struct Port {
    int fd = -1;
    termios saved{};
    std::string devicePath;  // the device the name led to when it was opened
    bool throughEntry = false;
    LineErrorCounts baseline;
  };

  void Start(std::string_view baudRate, long speed);
  // Start-up and every return go through here. Throws FatalError(message, detail).
  Resolution Resolve() const;
  Port AcquirePort() const;
  static void ReleasePort(Port& port);

  // The receiving thread: receives while the port is there, looks for it while it is away.
  void Receive();
  // Returns true on stop; otherwise the port is lost, for the reason given.
  bool ReceiveUntilLost(std::string& reason);
  // Reads what the port holds into the receive queue, latching a line error the counters show;
  // either thread, with producerMutex_ held. What read() returned.
  ssize_t TakeFromPort();
  void ArmLoopAway(long nanoseconds);
  void OpenLoopWatch();
  void CloseLoopWatch();
  // The symbolic links from the name to the device, each as it was made.
  struct LinkStep {
    dev_t device;
    ino_t inode;
    long long changedSeconds;
    long changedNanoseconds;
    bool operator==(const LinkStep&) const = default;
  };
  using LinkChain = std::vector<LinkStep>;
  // Returns true on stop; otherwise the port is back and installed. atLoss and nodeGone are what
  // the name led through, and whether the node was missing, right at the loss.
  bool LookUntilBack(const LinkChain& atLoss, bool nodeGone);
  LinkChain ReadLinkChain() const;
  // Whether what the name now leads to may be taken as the port that was lost; nodeGone
  // remembers that the device node was seen missing since.
  bool MayTakeBack(const LinkChain& atLoss, bool& nodeGone) const;
  // Empty while the descriptor is still the device the name leads to; otherwise why not.
  std::string DeviceChange() const;
  void DropPort();
  void InstallPort(Port port);
  // Sleeps up to timeoutMs; true when the stop descriptor was signalled.
  bool WaitForStop(int timeoutMs) const;
  static LineErrorCounts ReadLineErrorCounts(int fd);
  void NotifyArrival();
  void Notice(const std::string& devicePath, std::string_view what);
  // The line after the report of a latched receive condition: the port and what happened.
  std::string ReceiveFailureDetail(std::string_view failure);

  std::function<void()> wake_;
  std::string programName_;
  SerialLinkEnvironment environment_;
  NoticeWriter notices_;  // never waits: the receiving thread writes the loss and return lines
  ReceiveQueue queue_;

  // Set by OpenLink before the receiving thread starts; read-only while it runs.
  std::string name_;  // "COM1" or "COM2"
  std::string systemPath_;
  // After a start-up through an entry only the entry counts: a link that vanishes must not make
  // the program take the machine's own UART, which may serve something else.
  bool fallbackAllowed_ = true;
  long speed_ = 0;
  std::string baudRateText_;
  bool open_ = false;  // main thread only
  int stopFd_ = -1;

  // Owned by the receiving thread while it runs, by the main thread otherwise; the main thread
  // reads from port_.fd only with producerMutex_ held and loopMayRead_ set, and the receiving
  // thread changes port_ only with producerMutex_ held.
  Port port_;
  // One producer of the receive queue at a time: the receiving thread or a loop that reads.
  std::mutex producerMutex_;
  // Bytes taken from the port per read; the kernel's own input buffer is about this size.
  static constexpr std::size_t kReadChunkBytes = 4096;
  std::array<std::uint8_t, kReadChunkBytes> readBuffer_{};  // under producerMutex_
  // While the port is there and the loop has not seen it failing.
  bool loopMayRead_ = false;  // under producerMutex_
  std::atomic<bool> loopMayWatch_{false};
  // Made at opening, closed at closing (never while the receiving thread runs): an epoll set
  // holding the port, so that the loop's wait never watches a descriptor the receiving thread may
  // close; and the timer that fires when the loop has been away from its wait too long.
  int arrivalFd_ = -1;
  int loopAwayFd_ = -1;
  std::atomic<std::uint64_t> loopSleeps_{0};  // how often the loop has gone to its wait
  // loopSleeps_ when the port was opened or came back: a later sleep shows the loop waits on it.
  // Set before the receiving thread starts, then by it alone.
  std::uint64_t sleepsAtPortOpen_ = 0;
  // The descriptor SendCommand writes to; -1 while the port is away.
  std::mutex sendMutex_;
  int sendFd_ = -1;
  std::string sendDevice_;  // the device last opened, for the detail of a receive failure
  std::atomic<bool> present_{false};

  std::thread receiver_;
  std::mutex arrivalMutex_;
  std::condition_variable arrival_;
};

}  // namespace monitor
