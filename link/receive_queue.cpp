// The single-producer, single-consumer receive ring. The producer publishes bytes with a release
// store of tail_, the consumer frees them with a release store of head_; each side reads the
// other's index with acquire, so a counted byte is always readable.
#include "link/receive_queue.h"

#include "common/fatal_error.h"

namespace monitor {

void ReceiveQueue::Push(const std::uint8_t* bytes, std::size_t count) {
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  std::size_t head = head_.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    if (tail - head >= kCapacity) {
      head = head_.load(std::memory_order_acquire);  // the consumer may have made room meanwhile
      if (tail - head >= kCapacity) {
        overflow_.store(true, std::memory_order_release);
        continue;
      }
    }
    ring_[tail % kCapacity] = bytes[i];
    ++tail;
    tail_.store(tail, std::memory_order_release);
  }
}

void ReceiveQueue::LatchLineError() {
  lineError_.store(true, std::memory_order_release);
}

int ReceiveQueue::Count() const {
  // head first: a head read before tail can never be ahead of it, whichever thread asks.
  std::size_t head = head_.load(std::memory_order_acquire);
  std::size_t tail = tail_.load(std::memory_order_acquire);
  return static_cast<int>(tail - head);
}

std::optional<std::uint8_t> ReceiveQueue::TryTake() {
  if (lineError_.load(std::memory_order_acquire)) throw FatalError(message::kDeviceIoError);
  if (overflow_.load(std::memory_order_acquire)) {
    throw FatalError(message::kCommunicationBufferOverflow);
  }
  std::size_t head = head_.load(std::memory_order_relaxed);
  std::size_t tail = tail_.load(std::memory_order_acquire);
  if (head == tail) return std::nullopt;
  std::uint8_t byte = ring_[head % kCapacity];
  head_.store(head + 1, std::memory_order_release);
  return byte;
}

void ReceiveQueue::Reset() {
  head_.store(0, std::memory_order_relaxed);
  tail_.store(0, std::memory_order_relaxed);
  overflow_.store(false, std::memory_order_relaxed);
  lineError_.store(false, std::memory_order_relaxed);
}

}  // namespace monitor
