// A millisecond count that never decreases during the life of the process, built on the
// system's 32-bit millisecond tick counter (timeGetTime on Windows, which wraps every
// 2^32 ms, about 49.7 days). Wraps are repaired, a counter that goes backwards is held
// still or stepped carefully, and large jumps are logged in group "LumoSys".
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/log.h"
#include "core/system_lock.h"
#include "core/text.h"

namespace kelvane {

// The process-wide monotonic clock; the first call of the process returns 1. Safe to call
// from any thread: two callers never see decreasing values in the order in which they got
// them.
int64_t monotonicMillis();

// The raw tick counter the process clock reads (0 .. 2^32 - 1).
uint32_t readTickCounter();

// The arithmetic of the monotonic clock over injected raw counter values. The process
// clock is one instance; tests make their own.
class MonotonicClock {
public:
    // What one reading gives: the clock value and, when the jump is worth a log entry,
    // its level (INFO, PROBLEM or ERROR, with bit 0x1000) and the jump that is reported.
    struct Reading {
        int64_t value = 0;
        std::optional<LogLevel> reportLevel;
        int64_t jump = 0;
    };

    // One step of the clock for the raw counter value. Pure: no lock, no log.
    Reading advance(uint32_t raw);

    // Reads the counter and advances under this clock's lock, then logs a reported jump
    // ("TimeApi.timeGetTime() (=<raw>) jumped <duration>") after the lock is released.
    int64_t read(const std::function<uint32_t()>& tick);

private:
    static constexpr int64_t kNoValueYet = int64_t{1} << 62;

    SystemLock lock_;
    int64_t offset_ = 0;
    int64_t last_ = kNoValueYet;
    int64_t lastReportedAt_ = 0;
    int64_t errorQuietUntil_ = 0;
};

// The text of a clock-jump entry.
Text clockJumpText(uint32_t raw, int64_t jump);

}  // namespace kelvane
