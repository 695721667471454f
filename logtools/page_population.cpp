/*
 * Rounds a buffer inward to whole pages, splits these into contiguous shares and has the kernel
 * fault each share in on its own thread, the caller taking the first; warming the heap is the same
 * work on a block that is freed at once.
 */
#include "logtools/page_population.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace monitor::logtools {
namespace {

void Populate(std::uintptr_t begin, std::uintptr_t end) {
#ifdef MADV_POPULATE_WRITE
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)end;
#endif
}

}  // namespace

void PopulateInParallel(void* data, std::size_t bytes, std::size_t threads) {
  if (data == nullptr || bytes == 0) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  // Only pages wholly inside the buffer: the ones it shares belong to others' objects too.
  const std::uintptr_t first = (address + page - 1) / page;
  // With 4096-byte pages, address 4100 and 12288 bytes give first 2 and last 4: pages 2 and 3 are
  // populated, the partial ones at both ends left out.
  const std::uintptr_t last = (address + bytes) / page;
  if (last <= first) return;
  const std::uintptr_t pages = last - first;
  if (threads < 1) threads = 1;
  if (threads > pages) threads = static_cast<std::size_t>(pages);
  // Multiplying before dividing spreads the remainder and makes the last share end exactly at
  // last: 10 pages on 3 threads split at 0, 3, 6 and 10.
  auto share = [&](std::size_t t) { return (first + pages * t / threads) * page; };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(Populate, share(t), share(t + 1));
    } catch (const std::system_error&) {
      Populate(share(t), share(t + 1));  // no thread to be had: this one does it
    }
  }
  Populate(share(0), share(1));
  for (std::thread& helper : helpers)
    helper.join();
}

void WarmHeap(std::size_t bytes, std::size_t threads) {
  void* memory = std::malloc(bytes);
  // A failed malloc needs no check: null returns at once here, and free accepts it.
  PopulateInParallel(memory, bytes, threads);
  std::free(memory);
}

}  // namespace monitor::logtools
