// Character facts from the Unicode tables, code unit by code unit (Basic Multilingual
// Plane; surrogates map to themselves).
#pragma once

namespace kelvane::unicode {

// The simple (one-to-one) lower- and upper-case mapping; a code unit without one is
// returned unchanged.
char16_t toLower(char16_t c);
char16_t toUpper(char16_t c);

// The value 0..9 of a decimal digit of any script, or -1 for anything else.
int decimalDigitValue(char16_t c);

}  // namespace kelvane::unicode
