// The Windows tick counter of the monotonic clock: the multimedia timer's millisecond
// count (winmm), which wraps every 2^32 ms.
#include <windows.h>
// (needs the types of windows.h)
#include <mmsystem.h>

#include "support/clock.h"

namespace kelvane {

uint32_t readTickCounter() {
    return static_cast<uint32_t>(timeGetTime());
}

}  // namespace kelvane
