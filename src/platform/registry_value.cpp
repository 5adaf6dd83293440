/*
 * Builds registry bytes from text and numbers, and decodes string values back into text. Both
 * readers share one decoder, which checks the type first; storedValueText then cuts at the first
 * NUL, while hasTextAfterNul looks at what lies behind it.
 */
#include "platform/registry_value.h"

#include "core/assertions.h"
#include "core/failure.h"
#include "core/log.h"

namespace kelvane::platform {

RegistryValue stringValue(TextView text) {
    RegistryValue value;
    value.type = kRegSz;
    value.bytes.reserve(2 * (text.size() + 1));
    // Low byte first: "AB" is stored as 41 00 42 00 00 00.
    for (char16_t c : text) {
        value.bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        value.bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    value.bytes.push_back(0);
    value.bytes.push_back(0);
    return value;
}

RegistryValue dwordValue(uint32_t number) {
    RegistryValue value;
    value.type = kRegDword;
    // Shifting by 0, 8, 16 and 24 stores 0x12345678 as 78 56 34 12.
    for (int i = 0; i < 4; ++i) value.bytes.push_back(static_cast<uint8_t>(number >> (8 * i)));
    return value;
}

namespace {

// Every UTF-16LE unit of a string value (an odd last byte ignored).
Text storedUnits(const RegistryValue& value) {
    if (value.type != kRegSz && value.type != kRegExpandSz) {
        failAssertion();
    }
    Text text;
    text.reserve(value.bytes.size() / 2);
    // Testing i + 1 keeps the pair inside the data: 5 bytes give 2 units, 0 or 1 byte none.
    for (size_t i = 0; i + 1 < value.bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(value.bytes[i] | (value.bytes[i + 1] << 8)));
    return text;
}

}  // namespace

Text storedValueText(const RegistryValue& value) {
    Text text = storedUnits(value);
    const size_t nul = text.find(u'\0');
    if (nul != Text::npos) text.resize(nul);
    return text;
}

bool hasTextAfterNul(const RegistryValue& value) {
    const Text text = storedUnits(value);
    const size_t nul = text.find(u'\0');
    // "a" with two NULs gives false, "a", NUL, "b" gives true.
    return nul != Text::npos && text.find_first_not_of(u'\0', nul) != Text::npos;
}

}  // namespace kelvane::platform
