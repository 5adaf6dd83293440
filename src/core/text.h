// The text type of the system: UTF-16 code units, as every text of the installer is.
// Conversion to the platform's wide strings happens in the platform layer only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

using Text = std::u16string;
using TextView = std::u16string_view;

// Widens 7-bit ASCII to Text (code unit per byte). For literals and fixed names only;
// arbitrary bytes go through the UTF-8 conversion of the support library.
Text ascii(std::string_view s);

// Narrows Text to a std::string for diagnostics (tests, asserts): code units below 0x80
// are kept, anything else becomes '?'.
std::string narrow(TextView t);

// Appends the UTF-8 bytes of the text, each UTF-16 code unit encoded on its own (below
// U+0080 one byte, below U+0800 two, otherwise three; surrogates are not combined).
void appendUtf8Units(TextView text, std::vector<uint8_t>& out);

// Decimal text of a signed 64-bit number.
Text decimalText(int64_t value);

}  // namespace kelvane
