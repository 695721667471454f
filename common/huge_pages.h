// A hint that a large buffer about to be filled may be backed by huge pages where the kernel
// grants them on request (transparent huge pages in "madvise" or "always" mode): a page fault
// then brings 2 MiB instead of 4 KiB. On a buffer of tens of megabytes, touched once, the faults
// are a good part of the work. Only the whole 2 MiB blocks inside the buffer are advised; the
// contents are not touched, and without the feature nothing happens.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace monitor {

inline void AdviseHugePages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (data == nullptr || last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace monitor
