// The 512-byte receive queue between the receiving thread (the one producer) and the program's
// thread (the one consumer), with the two latched conditions. Nothing in it blocks.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace monitor {

class ReceiveQueue {
 public:
  static constexpr std::size_t kCapacity = 512;

  // Producer side. Bytes that find the queue full are lost and latch overflow.
  void Push(const std::uint8_t* bytes, std::size_t count);
  void LatchLineError();

  // Consumer side.
  int Count() const;
  // Throws FatalError for a latched condition (line error first, then overflow), otherwise the
  // oldest byte, or nothing when the queue is empty.
  std::optional<std::uint8_t> TryTake();
  // Empties the queue and clears both latches; only while no producer runs.
  void Reset();

 private:
  std::array<std::uint8_t, kCapacity> ring_{};
  std::atomic<std::size_t> head_{0};  // total bytes taken, written by the consumer
  std::atomic<std::size_t> tail_{0};  // total bytes put, written by the producer
  std::atomic<bool> overflow_{false};
  std::atomic<bool> lineError_{false};
};

}  // namespace monitor
