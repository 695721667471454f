// The receive queue: order, the 512-byte limit and its overflow latch, the line error latch,
// and one producer thread against one consumer thread.
#include "link/receive_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "common/fatal_error.h"

namespace monitor {
namespace {

// Feeds the receive queue a predictable byte pattern and takes it back one byte at a time. The
// single-threaded cases fill it up to and past 512 bytes, and compare failures as text after a
// helper has caught the thrown FatalError. The last case shares one queue between a pushing thread
// and the test's own thread, which takes and compares.
std::vector<std::uint8_t> Sequence(std::size_t count, std::size_t start = 0) {
  std::vector<std::uint8_t> bytes(count);
  // 251 does not divide 512, so a byte from one full queue earlier or later shows up as wrong: 512
  // % 251 is 10.
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>((start + i) % 251);
  return bytes;
}

// Takes a byte when nothing is latched, and answers "no failure" for an empty queue as well.
std::string FailureOf(ReceiveQueue& queue) {
  try {
    queue.TryTake();
  } catch (const FatalError& e) {
    return std::string(e.Message());
  }
  return "no failure";
}

TEST(ReceiveQueue, KeepsOrderAcrossTheWrap) {
  ReceiveQueue queue;
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.TryTake(), std::nullopt);
  std::size_t next = 0;
  // The running total goes from 300 to 800 in the second round, crossing 512; the third round
  // fills the queue exactly.
  for (std::size_t round : {300u, 500u, 512u, 7u}) {
    auto bytes = Sequence(round, next);
    queue.Push(bytes.data(), bytes.size());
    EXPECT_EQ(queue.Count(), static_cast<int>(round));
    for (std::size_t i = 0; i < round; ++i)
      EXPECT_EQ(queue.TryTake(), bytes[i]);
    next += round;
  }
  EXPECT_EQ(queue.TryTake(), std::nullopt);
}

TEST(ReceiveQueue, OverflowLosesTheByteAndIsReportedBeforeQueuedBytes) {
  ReceiveQueue queue;
  auto bytes = Sequence(513);
  queue.Push(bytes.data(), 512);
  queue.Push(bytes.data() + 512, 1);
  EXPECT_EQ(queue.Count(), 512);
  EXPECT_EQ(FailureOf(queue), message::kCommunicationBufferOverflow);
  EXPECT_EQ(FailureOf(queue), message::kCommunicationBufferOverflow);  // stays latched
  EXPECT_EQ(queue.Count(), 512);
}

TEST(ReceiveQueue, LineErrorComesFirstAndResetClearsBoth) {
  ReceiveQueue queue;
  // 600 bytes are 88 too many, so overflow is already latched when the line error joins it.
  auto bytes = Sequence(600);
  queue.Push(bytes.data(), bytes.size());
  queue.LatchLineError();
  EXPECT_EQ(FailureOf(queue), message::kDeviceIoError);
  queue.Reset();
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.TryTake(), std::nullopt);
  queue.Push(bytes.data(), 1);
  EXPECT_EQ(queue.TryTake(), bytes[0]);
}

// A producer that never overfills the queue and a consumer that checks every byte; run under
// ThreadSanitizer this also checks the memory ordering.
TEST(ReceiveQueue, OneProducerOneConsumer) {
  constexpr std::size_t kTotal = 2'000'000;
  ReceiveQueue queue;
  auto all = Sequence(kTotal);
  std::atomic<bool> abandoned{false};
  std::thread producer([&] {
    std::size_t sent = 0;
    while (sent < kTotal && !abandoned.load()) {
      // Only this thread pushes, so the count can only fall after it is read and the room is never
      // overestimated.
      std::size_t room = ReceiveQueue::kCapacity - static_cast<std::size_t>(queue.Count());
      std::size_t chunk = std::min({room, kTotal - sent, std::size_t{37} + sent % 300});
      if (chunk == 0) {
        std::this_thread::yield();
        continue;
      }
      queue.Push(all.data() + sent, chunk);
      sent += chunk;
    }
  });
  std::size_t received = 0;
  std::size_t mismatches = 0;
  std::size_t overCounts = 0;
  while (received < kTotal) {
    if (queue.Count() > static_cast<int>(ReceiveQueue::kCapacity)) ++overCounts;
    std::optional<std::uint8_t> byte;
    try {
      byte = queue.TryTake();
    } catch (const FatalError& e) {
      ADD_FAILURE() << e.Message() << " after " << received << " bytes";
      // Without this the producer would yield forever on a full queue and join() would never
      // return.
      abandoned = true;
      break;
    }
    if (!byte) {
      std::this_thread::yield();
      continue;
    }
    if (*byte != all[received]) ++mismatches;
    ++received;
  }
  producer.join();
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(overCounts, 0u);
  EXPECT_EQ(queue.TryTake(), std::nullopt);
}

}  // namespace
}  // namespace monitor
