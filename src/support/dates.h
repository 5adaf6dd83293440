// Time values (signed 64-bit milliseconds since 1970-01-01 00:00 UTC) as calendar fields,
// as texts of a date pattern, and as human-readable durations. Everything is UTC: the
// zone offset is always 0.
#pragma once

#include <cstdint>

#include "core/text.h"

namespace kelvane {

// The calendar fields of one time value (proleptic Gregorian, UTC).
struct CalendarFields {
    int32_t dayNumber = 0;   // days since 1970-01-01, may be negative
    int32_t year = 1970;     // 0 and below for years before 1
    int32_t month = 1;       // 1..12
    int32_t dayOfMonth = 1;  // 1..31
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;
    int32_t zoneOffset = 0;  // milliseconds; always 0

    friend bool operator==(const CalendarFields&, const CalendarFields&) = default;
};

// Converts a time value. Never fails: a day number outside 32 bits is logged (ERROR,
// group "Date") and truncated. The last day of values up to INT64_MAX gives 9999-12-31
// (day number 999999998), the first day of values from INT64_MIN gives 10000-01-01
// (day number 999999999); those are the "forever" and "never" marks.
CalendarFields toCalendar(int64_t millis);

// Formats a time value with a date pattern, in UTC. The pattern is read in runs of equal
// letters: y year, M month, d day of month, H hour, m minute, s second, S millisecond,
// D day number, E day name, Z "+0000", z "GMT"; text between apostrophes is literal and
// a doubled apostrophe prints one; anything else is copied. Never fails.
Text formatDate(int64_t millis, TextView pattern);

// A duration as text: "0 s", "1500 ms", "12.250 s", "3m 5.000s", "1:02:03.004",
// "1d 01:01:01.001"; compact leaves out zero trailing units ("1 h", "2 d", "5 s").
// A negative duration has a leading "-". Never fails.
Text formatDuration(int64_t millis, bool compact);

}  // namespace kelvane
