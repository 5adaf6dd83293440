// The Windows tick counter of the monotonic clock: the multimedia timer's millisecond
// count once the platform has installed it, which wraps every 2^32 ms.
#include "support/clock_win.h"

#include <atomic>

#include "support/clock.h"

namespace kelvane {
namespace {

std::atomic<TickCounter> installedCounter{nullptr};

}  // namespace

void setTickCounter(TickCounter counter) {
    installedCounter.store(counter);
}

uint32_t readTickCounter() {
    TickCounter counter = installedCounter.load();
    return static_cast<uint32_t>(counter != nullptr ? counter() : GetTickCount());
}

}  // namespace kelvane
