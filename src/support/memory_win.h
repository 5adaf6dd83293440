// The program's operator new under the memory limit of memory.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// Makes the OutOfMemoryError that every later exhaustion raises, and sets 1 MiB aside
// that the first exhaustion gives back. Called first thing at process start; until
// then an exhaustion ends the process with kOutOfMemoryExitCode.
void installMemoryLimit();

// Live bytes allocated through operator new, and the current limit.
uint64_t heapBytesInUse();
uint64_t heapLimit();

// Called with the size of every allocation through operator new, before it is made
// (for tests that check where allocations happen); null: none.
using AllocationHook = void (*)(size_t size);
void setAllocationHook(AllocationHook hook);

}  // namespace kelvane
