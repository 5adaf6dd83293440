// Stack traces captured when a failure is made: the return addresses of the calling
// frames, found by walking the frame-pointer chain (the build keeps frame pointers).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/text.h"

namespace kelvane {

struct StackTrace {
    bool captured = false;          // false: "(No stacktrace available)"
    std::vector<uintptr_t> frames;  // return addresses, innermost first
};

// The calling thread's stack: lowest and highest address (0 and 0 when unknown).
void currentStackBounds(uintptr_t& low, uintptr_t& high);

// Captures the current thread's stack, skipping `skip` innermost frames of the caller.
// Never throws; a walk that leaves the thread's stack ends there.
StackTrace captureStack(int skip = 0);

// The stack of a processor fault, for the failure it is turned into: the faulting
// instruction's address first, then the frame-pointer chain from the faulting frame
// pointer when that lies between the faulting stack pointer and the thread's stack top,
// otherwise the chain from the caller's own frame. Never throws.
StackTrace captureFaultStack(uintptr_t faultAddress, uintptr_t framePointer, uintptr_t stackPointer);

// Turns one frame address into its location text ("@+0x1a2b", "kernel32.dll+0x10",
// "0x401000"). The platform layer installs the Windows module lookup at start-up; until
// then, and on the host build, every frame is written as "0x" + its address.
using FrameLocator = std::function<std::vector<Text>(const std::vector<uintptr_t>&)>;
void setFrameLocator(FrameLocator locator);

// The location texts of the frames, through the installed locator.
std::vector<Text> locateFrames(const std::vector<uintptr_t>& frames);

// "0x" + lower-case hexadecimal without leading zeros.
Text hexAddress(uintptr_t address);

}  // namespace kelvane
