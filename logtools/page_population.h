// Fresh memory costs a page fault on its first touch, the kernel clearing the page (and on a
// virtual machine the host bringing in a page of its own as well): for a buffer of tens of
// megabytes that is much of the time a log command takes. Populated beforehand on a few threads,
// the faults are paid side by side, and the thread that fills the buffer finds its pages there.
#pragma once

#include <cstddef>

namespace monitor::logtools {

// Brings in the whole pages inside [data, data + bytes) on threads threads, writing nothing (the
// pages read as zero as before). Only a hint: where the kernel cannot, nothing happens.
void PopulateInParallel(void* data, std::size_t bytes, std::size_t threads);

// Leaves bytes of populated memory free in the calling thread's heap, for its next allocations to
// take: the allocator must keep what is freed rather than give it back (quillet-stats' mallopt).
void WarmHeap(std::size_t bytes, std::size_t threads);

}  // namespace monitor::logtools
