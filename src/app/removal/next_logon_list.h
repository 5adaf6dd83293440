// The reader of the next-logon list (logon_cleanup.h): the values of
// HKCU\Software\Quenbrook\Cleanup\<product>, "0", "1", ... = "f"/"d" + absolute path,
// and "Written" = when entries were last added (milliseconds since 1970-01-01 UTC, in
// decimal; a list of an older version has none).
// Any program of the user can write that key: the list is outside input. The reader is
// bounded (kMaxNextLogonEntries entries, each at most kMaxNextLogonEntryUnits code
// units) and takes a list beyond a bound as no list at all: it is logged and nothing of
// it is carried out. What an entry names is then carried out only where the removal's
// gate allows (removal_gate.h). Portable; a fuzz target reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"

namespace kelvane::app {

inline constexpr size_t kMaxNextLogonEntries = 4096;
// "f" or "d" and a path as long as Windows can name one.
inline constexpr size_t kMaxNextLogonEntryUnits = 32768;

// One value of the list's key as the registry holds it.
struct NextLogonValue {
    Text name;
    bool isString = false;  // REG_SZ
    Text text;              // its text when it is one
};

// The name of the value that says when entries were last added to the list.
inline constexpr char16_t kNextLogonTimeName[] = u"Written";
// Its digits: enough for any time in milliseconds, few enough for an int64_t.
inline constexpr size_t kMaxNextLogonTimeDigits = 18;

// A value of the list is named by its position: one to six decimal digits.
bool isNextLogonPositionName(TextView name);

// The entries in the order of their positions: the string values of position names
// whose text is "f" or "d" and at least one more unit (any other value is not an entry
// and is skipped). None when more than kMaxNextLogonEntries values have position names,
// or an entry is longer than kMaxNextLogonEntryUnits.
std::optional<std::vector<Text>> nextLogonEntries(const std::vector<NextLogonValue>& values);

// The time the list's "Written" value holds: a string value of one to
// kMaxNextLogonTimeDigits decimal digits. None for anything else (no time is known).
std::optional<int64_t> nextLogonListTime(const NextLogonValue& value);

}  // namespace kelvane::app
