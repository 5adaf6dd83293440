// Text and number utilities whose exact output or failure text matters: text <-> bytes,
// the positional %-format, command-line quoting, escape decoding, number parsing with
// unit suffixes and digit grouping, base-32 numbers, number text, and small text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "support/text_position.h"

namespace kelvane {

// --- Text and bytes ---------------------------------------------------------------------

// UTF-8, each UTF-16 code unit on its own (a surrogate half becomes three bytes); texts of
// code units below U+0080 give one byte per code unit.
std::vector<uint8_t> toBytes(TextView text);

// Bytes in the named character set: "UTF-8"/"UTF8", "ISO-8859-1"/"8859_1"/"ASCII" (the
// low eight bits of each code unit), "UTF-16LE", "UTF-16BE"; other names are tried once
// more in upper case. Throws UnsupportedEncodingError (message: the name) for any other.
std::vector<uint8_t> toBytes(TextView text, TextView charsetName);

// Decodes count bytes from bytes + start as lenient UTF-8: stray continuation bytes are
// dropped, cut or overlong sequences and values above U+10FFFF give U+FFFD, values from
// U+10000 give a surrogate pair. Never fails.
Text fromBytes(const uint8_t* bytes, size_t start, size_t count);

// Decodes in the named character set (names as for toBytes; an odd byte left over in
// UTF-16 gives U+FFFD). Throws UnsupportedEncodingError for an unknown name.
Text fromBytes(const uint8_t* bytes, size_t start, size_t count, TextView charsetName);

// --- Formatting -------------------------------------------------------------------------

// The positional %-format of localized messages: %0 is the pattern itself, %1..%9 and
// %a..%z (either case, 10..35) the arguments, "%%" one "%"; an absent argument prints
// "null". Never fails: a trailing "%", a missing argument and unused arguments are
// logged (group "StringMisc") and the rest is formatted.
Text format(TextView pattern, const std::vector<std::optional<Text>>& args);

// The argument quoted for a Windows command line so that the standard splitter gives it
// back unchanged: unchanged when it holds no white space, control character or double
// quote; otherwise between double quotes with embedded quotes and the backslashes before
// them and at the end escaped.
Text quoteArgument(TextView argument);

// Decodes the escapes of a string literal (\b \f \n \r \t, \uXXXX, octal \0..\377, and
// "\" + any other character for that character), after removing enclosing double quotes.
// Throws FormatError "<position>: String literal ends in mid-escape" or
// "<position>: Non-hex-digit 'c' in \uXXXX escape".
Text unescape(const TextPosition& position, TextView text);

// --- Numbers ----------------------------------------------------------------------------

// Numbers with unit suffixes and digit grouping: optional "-", decimal with an optional
// decimal point and suffix k/K M G T P E Z Y (×1000^n) or Ki Mi ... (×1024^n), or "0x"
// hexadecimal (bit pattern kept); apostrophes may group digits by three (four in hex).
// parseLong also reads "0Z"/"0z" + 13 base-32 digits. Throws FormatError
// "Bad integer '<text>': <reason>" (parseLong: "\nBad long '<text>': <reason>"); an
// absent text fails with the reason "null string".
int32_t parseInt(TextView text);
int32_t parseInt(const std::optional<Text>& text);
int64_t parseLong(TextView text);
int64_t parseLong(const std::optional<Text>& text);
// (The Text and literal forms only pick one of the above.)
inline int32_t parseInt(const Text& text) {
    return parseInt(TextView(text));
}
inline int32_t parseInt(const char16_t* text) {
    return parseInt(TextView(text));
}
inline int64_t parseLong(const Text& text) {
    return parseLong(TextView(text));
}
inline int64_t parseLong(const char16_t* text) {
    return parseLong(TextView(text));
}

// A plain decimal 64-bit number: optional "-" and ASCII digits only. Throws
// NumberFormatError ("Empty string", "No digits", "'c'", "Too large", "Too large (2^63)").
int64_t parseDecimalLong(TextView text);

// Exactly 13 base-32 digits (0-9, a-v, either case), least significant first, taken modulo
// 2^64. Throws FormatError for another length or a non-digit.
int64_t parseBase32Long(TextView digits);

// Exactly "true" or "false". Throws FormatError
// "Boolean value must be true or false, not <text>" ("(null)" for an absent text).
bool parseBoolean(TextView text);
bool parseBoolean(const std::optional<Text>& text);
inline bool parseBoolean(const Text& text) {
    return parseBoolean(TextView(text));
}
inline bool parseBoolean(const char16_t* text) {
    return parseBoolean(TextView(text));
}

// Decimal digits: decimalText of core/text.h.
// Lower-case hexadecimal without leading zeros ("0" for zero); negatives show their
// two's-complement bits.
Text hex(int32_t value);
Text hex(int64_t value);

// --- Small text helpers -----------------------------------------------------------------

// Without the leading and trailing code units up to U+0020.
Text trim(TextView text);
// Case mapping by the Unicode tables, one code unit to one code unit.
Text toLowerCase(TextView text);
Text toUpperCase(TextView text);
// The parts between the separators. With keepEmpty false, empty parts are left out (and
// the empty text gives no parts); with keepEmpty true, n separators give n + 1 parts.
std::vector<Text> split(TextView text, char16_t separator, bool keepEmpty);
Text join(const std::vector<Text>& parts, char16_t separator);
// Every non-overlapping occurrence of `from`, left to right, replaced by `to`; an empty
// `from` leaves the text unchanged.
Text replaceAll(TextView text, TextView from, TextView to);
// The text, with `pad` put in front until it is at least minLength code units long.
Text padLeft(TextView text, char16_t pad, size_t minLength);
// True when every code unit is below U+0080.
bool isAscii(TextView text);
// dir + "\" + name (no second separator when dir ends with one; the name alone for an
// empty dir); no result when name contains "..", so that a name from outside cannot
// leave dir.
std::optional<Text> childPath(TextView dir, TextView name);

// --- Failure messages for users ---------------------------------------------------------

// The message of a failed system call from its code and system text: "Error " + code
// without text, the text alone for code -1, otherwise "[" + code + "] " + text.
Text systemErrorMessage(int32_t code, const std::optional<Text>& systemText);

// The failure's message for a user-facing text: for a SystemError (FileOpenError
// included) the message rebuilt from code and system text alone, without the path or
// stream name; for any other failure its message (empty when absent). Logs the details at
// INFO.
Text messageWithoutSubject(const Failure& failure);

}  // namespace kelvane
