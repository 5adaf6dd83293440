// The Windows tick counter under the process clock (support/clock.h).
#pragma once

#include <windows.h>

namespace kelvane {

// The multimedia timer's millisecond count (winmm's timeGetTime). winmm is no KnownDLL,
// so the program does not import it: the platform layer looks the function up in the
// system folder at start-up (initPlatform) and installs it here. Until then, and when
// winmm cannot be loaded, the clock reads GetTickCount (kernel32), which counts the same
// milliseconds since the system started, at the coarser scheduler resolution.
using TickCounter = DWORD(WINAPI*)();
void setTickCounter(TickCounter counter);

}  // namespace kelvane
