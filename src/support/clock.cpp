/*
 * Turns raw 32-bit ticks into a 64-bit count that never steps back. monotonicMillis passes the
 * tick source to read, which fetches a tick under the lock and hands it to advance; advance
 * corrects it by a running offset and compares it with the last value given out. A jump worth
 * reporting comes back in the Reading and is logged once the lock is free.
 */
#include "support/clock.h"

#ifndef _WIN32
#include <chrono>
#endif

#include "support/dates.h"

namespace kelvane {

namespace {

constexpr int64_t kWrap = int64_t{1} << 32;
constexpr int64_t kOneHour = 3600000;
constexpr int64_t kOneDay = 86400000;
constexpr LogLevel kClockBit = 0x1000;

}  // namespace

MonotonicClock::Reading MonotonicClock::advance(uint32_t raw) {
    Reading reading;
    int64_t t = static_cast<int64_t>(raw) + offset_;
    int64_t diff = t - last_;
    std::optional<LogLevel> severity;
    if (last_ == kNoValueYet) {
        offset_ = 1 - static_cast<int64_t>(raw);
        t = 1;
    } else if (diff >= 0) {
        if (diff > kOneHour) {
            severity = Level::Info;
        }
    } else if (diff + kWrap >= 1 && diff + kWrap < kOneDay) {
        // The counter wrapped and less than a day passed.
        offset_ += kWrap;
        // With offset 0, last 4294967290 and raw 5, diff is -4294967285 and becomes 11 below, so
        // the real gap is judged and reported.
        t += kWrap;
        diff += kWrap;
        if (diff > kOneHour) {
            severity = Level::Info;
        }
    } else {
        // The counter went back: report once per value of last, then hold or step.
        if (lastReportedAt_ != last_) {
            if (diff == -1 || diff == -2) {
                severity = Level::Info;
            } else if (last_ > errorQuietUntil_) {
                severity = Level::Error;
                errorQuietUntil_ = last_ + kOneHour;
            } else {
                severity = Level::Problem;
            }
            lastReportedAt_ = last_;
        }
        if (diff >= -100) {
            // The offset stays as it is, so the clock stands still until the ticks have caught up.
            t = last_;
        } else if (diff >= -1000) {
            // A fall of 300 gives last + 700: the step is never smaller than the fall, so the
            // result cannot drop below last.
            offset_ += 1000;
            t += 1000;
        } else {
            offset_ -= diff;
            t = last_;
        }
    }
    last_ = t;
    reading.value = t;
    if (severity) {
        reading.reportLevel = *severity + kClockBit;
        reading.jump = diff;
    }
    return reading;
}

int64_t MonotonicClock::read(const std::function<uint32_t()>& tick) {
    Reading reading;
    uint32_t raw = 0;
    {
        std::lock_guard<SystemLock> guard(lock_);
        // Fetched inside the lock, since otherwise a thread could apply an older tick after a
        // newer one and see a false backward jump.
        raw = tick();
        reading = advance(raw);
    }
    if (reading.reportLevel) {
        log(clockJumpText(raw, reading.jump), *reading.reportLevel, Text(u"LumoSys"));
    }
    return reading.value;
}

Text clockJumpText(uint32_t raw, int64_t jump) {
    return u"TimeApi.timeGetTime() (=" + decimalText(raw) + u") jumped " + formatDuration(jump, true);
}

int64_t monotonicMillis() {
    static MonotonicClock* const clock = new MonotonicClock();  // never destroyed
    return clock->read(readTickCounter);
}

#ifndef _WIN32
// The host's stand-in for the multimedia timer: a steady millisecond count, wrapped to
// 32 bits as the Windows counter is.
uint32_t readTickCounter() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(millis));
}
#endif

}  // namespace kelvane
