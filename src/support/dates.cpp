/*
 * Splits a millisecond count into calendar fields and prints those fields through small letter
 * patterns. toCalendar divides the value into a day number and a time of day, and formatFields
 * walks a pattern run by run, with appendField printing each run. formatDate joins the two
 * directly. formatDuration reuses the same path: it treats the duration as a time since 1970, so
 * that the day number is the count of whole days, and picks a pattern by the largest unit that is
 * not zero.
 */
#include "support/dates.h"

#include <array>
#include <limits>

#include "core/log.h"
#include "core/log_groups.h"

namespace kelvane {

namespace {

constexpr int64_t kMillisPerDay = 86400000;
constexpr int64_t kMillisPerHour = 3600000;
constexpr int64_t kMillisPerMinute = 60000;
constexpr int64_t kMillisPerSecond = 1000;

// The marks near the 64-bit extremes stand for "forever" and "never".
constexpr int32_t kForeverDayNumber = 999999998;
constexpr int32_t kNeverDayNumber = 999999999;

constexpr std::array<const char16_t*, 12> kMonthNames = {u"January",   u"February", u"March",    u"April",
                                                         u"May",       u"June",     u"July",     u"August",
                                                         u"September", u"October",  u"November", u"December"};

// Day number 0 (1970-01-01) was a Thursday.
constexpr std::array<const char16_t*, 7> kDayNames = {u"Thursday", u"Friday",  u"Saturday", u"Sunday",
                                                      u"Monday",   u"Tuesday", u"Wednesday"};

// Rounds towards minus infinity, where C++ division rounds towards zero. For -1 ms and a day's
// length the quotient 0 becomes -1, which places the value in the last millisecond of 1969-12-31.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

void setTimeOfDay(CalendarFields& fields, int64_t timeOfDay) {
    fields.hour = static_cast<int32_t>(timeOfDay / kMillisPerHour);
    fields.minute = static_cast<int32_t>(timeOfDay / kMillisPerMinute % 60);
    fields.second = static_cast<int32_t>(timeOfDay / kMillisPerSecond % 60);
    fields.millisecond = static_cast<int32_t>(timeOfDay % kMillisPerSecond);
}

// Proleptic Gregorian date of a day number, by 400-year cycles of 146097 days.
void setDate(CalendarFields& fields, int32_t dayNumber) {
    // Years are counted from 1 March here, so a leap day is the last day of its year and shifts no
    // month. Day number 0 gives z = 719468, era 4 and dayOfEra 135080.
    const int64_t z = static_cast<int64_t>(dayNumber) + 719468;  // days since 0000-03-01
    const int64_t era = floorDiv(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing by 365: one per 1460 days, put back per century, and
    // one for the last day of the era. In the example, (135080 - 92 + 3 - 0) / 365 is 369.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // From March on, each five months have 153 days, which lets one division find the month. The
    // example's dayOfYear 306 gives index 10, hence day 1 of January.
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // 0 = March
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February belong to the March-based year before, so they add one: 369 + 1600 + 1
    // = 1970.
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    fields.dayNumber = dayNumber;
    fields.year = static_cast<int32_t>(year);
    fields.month = static_cast<int32_t>(month);
    fields.dayOfMonth = static_cast<int32_t>(day);
}

// Padding counts digits without the sign: -5 with two digits gives "-05".
Text number(int64_t value, int minDigits) {
    Text digits = decimalText(value < 0 ? -value : value);
    if (digits.size() < static_cast<size_t>(minDigits)) {
        digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), u'0');
    }
    return value < 0 ? u"-" + digits : digits;
}

// "y": the last two digits for a run of two, else the full number; a year of 0 or less
// as (1 - year) + "BC".
Text yearText(int32_t year, size_t n) {
    const bool beforeChrist = year <= 0;
    // There is no year 0 in the printed form: year 0 prints as "1BC" and -43 as "44BC".
    const int64_t shown = beforeChrist ? 1 - static_cast<int64_t>(year) : year;
    Text out = n == 2 ? number(shown % 100, 2) : number(shown, 1);
    if (beforeChrist) out += u"BC";
    return out;
}

// "M": the number for a run of one or two, the name's first three letters for three,
// the full name for more.
Text monthText(int32_t month, size_t n) {
    if (n <= 2) return number(month, n >= 2 ? 2 : 1);
    const Text name = kMonthNames[static_cast<size_t>(month - 1)];
    return n == 3 ? name.substr(0, 3) : name;
}

// "E": the day's name (day 0 is a Thursday), its first n letters for a run of up to three.
Text dayNameText(int32_t dayNumber, size_t n) {
    // The remainder of a negative number is negative in C++, so 7 is added to keep the index in
    // 0..6; day -1 gives 6, Wednesday.
    const int64_t index = ((static_cast<int64_t>(dayNumber) % 7) + 7) % 7;
    const Text name = kDayNames[static_cast<size_t>(index)];
    return n <= 3 ? name.substr(0, n) : name;
}

// "Z": sign, two-digit hours and two-digit minutes of the zone offset.
Text zoneText(int32_t zoneOffset) {
    const int32_t minutes = zoneOffset / 60000;
    const int32_t magnitude = minutes < 0 ? -minutes : minutes;
    return Text(1, minutes < 0 ? u'-' : u'+') + number(magnitude / 60, 2) + number(magnitude % 60, 2);
}

void appendField(Text& out, const CalendarFields& f, char16_t letter, size_t n) {
    const int width = n >= 2 ? 2 : 1;
    switch (letter) {
        case u'y':
            out += yearText(f.year, n);
            break;
        case u'M':
            out += monthText(f.month, n);
            break;
        case u'd':
            out += number(f.dayOfMonth, width);
            break;
        case u'H':
            out += number(f.hour, width);
            break;
        case u'm':
            out += number(f.minute, width);
            break;
        case u's':
            out += number(f.second, width);
            break;
        case u'S':
            // Three or more letters pad to three digits, which a fraction after a decimal point
            // needs: 5 ms must read ".005".
            out += number(f.millisecond, n >= 3 ? 3 : width);
            break;
        case u'D':
            out += number(f.dayNumber, 1);
            break;
        case u'E':
            out += dayNameText(f.dayNumber, n);
            break;
        case u'Z':
            out += zoneText(f.zoneOffset);
            break;
        case u'z':
            out += u"GMT";
            break;
        default:
            out.append(n, letter);
            break;
    }
}

Text formatFields(const CalendarFields& fields, TextView pattern) {
    Text out;
    size_t i = 0;
    while (i < pattern.size()) {
        const char16_t letter = pattern[i];
        size_t n = 1;
        while (i + n < pattern.size() && pattern[i + n] == letter) {
            ++n;
        }
        if (letter == u'\'') {
            // A run of n apostrophes prints n - 1 and opens no literal.
            if (n >= 2) {
                out.append(n - 1, u'\'');
                i += n;
                continue;
            }
            const size_t close = pattern.find(u'\'', i + 1);
            // Without a closing apostrophe the mark prints as itself, and what follows is still
            // read as pattern letters.
            if (close == TextView::npos) {
                out += u'\'';
                i += 1;
            } else {
                out += pattern.substr(i + 1, close - i - 1);
                i = close + 1;
            }
            continue;
        }
        appendField(out, fields, letter, n);
        i += n;
    }
    return out;
}

}  // namespace

CalendarFields toCalendar(int64_t millis) {
    CalendarFields fields;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // The limit is moved inwards instead of adding a day to millis, which could overflow.
    // INT64_MAX itself becomes 23:59:59.999 of the marker day.
    if (millis > kMax - kMillisPerDay) {
        fields.dayNumber = kForeverDayNumber;
        fields.year = 9999;
        fields.month = 12;
        fields.dayOfMonth = 31;
        setTimeOfDay(fields, millis - (kMax - kMillisPerDay + 1));
        return fields;
    }
    if (millis < kMin + kMillisPerDay) {
        fields.dayNumber = kNeverDayNumber;
        fields.year = 10000;
        fields.month = 1;
        fields.dayOfMonth = 1;
        setTimeOfDay(fields, millis - kMin);
        return fields;
    }
    const int64_t day = floorDiv(millis, kMillisPerDay);
    if (day < std::numeric_limits<int32_t>::min() || day > std::numeric_limits<int32_t>::max()) {
        log(decimalText(millis) + u" ms is more than \u00B12^31 days!", Level::Error, LogGroup::Date);
    }
    // Keeps the low 32 bits of the day, so day 2^31 turns into -2^31. The time of day below still
    // uses the full day and stays correct.
    setDate(fields, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(day))));
    setTimeOfDay(fields, millis - day * kMillisPerDay);
    return fields;
}

Text formatDate(int64_t millis, TextView pattern) {
    return formatFields(toCalendar(millis), pattern);
}

Text formatDuration(int64_t millis, bool compact) {
    if (millis == 0) {
        return u"0 s";
    }
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Values in the first day above INT64_MIN are not negated, because INT64_MIN has no positive
    // counterpart; they print with day number 999999999 and no minus sign. Other negative values
    // recurse just once.
    if (millis < 0 && millis >= kMin + kMillisPerDay) {
        return u"-" + formatDuration(-millis, compact);
    }
    const CalendarFields f = toCalendar(millis);
    // Milliseconds that are not zero force the long form even when compact is asked for, so
    // nothing is lost: 3600000 gives "1 h", but 3600001 gives "1:00:00.001".
    const bool full = !compact || f.millisecond != 0;
    const char16_t* pattern = nullptr;
    if (f.dayNumber != 0) {
        pattern = full            ? u"D'd' HH:mm:ss.SSS"
                  : f.second != 0 ? u"D'd' HH:mm:ss"
                  : f.minute != 0 ? u"D'd' HH:mm"
                  : f.hour != 0   ? u"D'd' H'h'"
                                  : u"D 'd'";
    } else if (f.hour != 0) {
        pattern = full ? u"H:mm:ss.SSS" : f.second != 0 ? u"H:mm:ss" : f.minute != 0 ? u"H:mm" : u"H 'h'";
    } else if (f.minute != 0) {
        pattern = full ? u"m'm' s.SSS's'" : f.second != 0 ? u"m'm' s's'" : u"m 'm'";
    } else if (full) {
        // Below ten seconds, the seconds and three padded digits run together as one millisecond
        // count: 1 s and 500 ms print as "1500 ms", while 12250 ms prints as "12.250 s".
        pattern = f.second == 0 ? u"S 'ms'" : f.second < 10 ? u"sSSS 'ms'" : u"s.SSS 's'";
    } else {
        pattern = u"s 's'";
    }
    return formatFields(f, pattern);
}

}  // namespace kelvane
