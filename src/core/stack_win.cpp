// The stack bounds of the calling thread on Windows, from its thread information block.
// The host build uses stack_host.cpp instead.
#include <windows.h>

#include "core/stack.h"

namespace kelvane {

void currentStackBounds(uintptr_t& low, uintptr_t& high) {
    // The thread information block sits at fs:0x18 on 32-bit Windows.
    NT_TIB* tib = nullptr;
    asm volatile("movl %%fs:0x18, %0" : "=r"(tib));
    low = reinterpret_cast<uintptr_t>(tib->StackLimit);
    high = reinterpret_cast<uintptr_t>(tib->StackBase);
}

}  // namespace kelvane
