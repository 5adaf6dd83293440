// A registry value as type and raw bytes, and the conversions between it and text.
// Portable; registry_win.h reads and writes these.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text.h"

namespace kelvane::platform {

inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

struct RegistryValue {
    uint32_t type = 0;  // the REG_ constant
    std::vector<uint8_t> bytes;

    bool operator==(const RegistryValue&) const = default;
};

// REG_SZ with the text's UTF-16LE units and one NUL unit: 2 * (length + 1) bytes.
RegistryValue stringValue(TextView text);

// A REG_DWORD value (4 little-endian bytes).
RegistryValue dwordValue(uint32_t value);

// The text of a REG_SZ or REG_EXPAND_SZ value as stored: UTF-16LE units (an odd last
// byte ignored) up to the first NUL unit, as every reader of registry text sees it.
// Any other type is a broken invariant of the caller: the check logs "Assertion failed"
// (group "assert") and raises AssertionFailure. No environment expansion here
// (registry_win.h valueText does it).
Text storedValueText(const RegistryValue& value);

// Whether anything but NUL units follows the first NUL unit of the value's text (same
// type rule as storedValueText). Such a value holds more than its text shows: callers
// that take it as a path or name treat it as malformed.
bool hasTextAfterNul(const RegistryValue& value);

}  // namespace kelvane::platform
