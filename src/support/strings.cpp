/*
 * Converts between UTF-16 text and bytes, numbers, quoted arguments and escaped literals, and
 * builds user messages from failures. The unit-suffixed number parsers all go through parseNumber,
 * which puts the whole input in front of any FormatError reason. Below it, parseScaled runs four
 * steps in a fixed order over one NumberParseState: take the text apart, accumulate digits, scale,
 * apply the sign. Magnitudes stay unsigned until the last step, so each overflow test comes before
 * the operation it guards. Malformed input throws in the parsers, while format logs its problems
 * and UTF-8 decoding substitutes U+FFFD.
 */
#include "support/strings.h"

#include <array>
#include <limits>

#include "core/log.h"
#include "core/log_groups.h"
#include "support/unicode_tables.h"

namespace kelvane {

namespace {

const Text kStringGroup = LogGroup::Strings;
constexpr LogLevel kFormatWarning = 138;  // WARNING with bit 0x80

// Gives log and error texts something visible for an absent text. Note that format prints "null"
// without parentheses for an absent argument.
Text orNull(const std::optional<Text>& text) {
    return text ? *text : Text(u"(null)");
}

// --- Character sets ---

enum class Charset { Utf8, Latin1, Utf16Le, Utf16Be };

// Matches exact spelling only; charsetNamed adds the second attempt in upper case. ASCII shares
// the Latin-1 entry, so bytes from 0x80 up are accepted under that name too.
std::optional<Charset> lookupCharset(TextView name) {
    if (name == u"UTF-8" || name == u"UTF8") {
        return Charset::Utf8;
    }
    if (name == u"ISO-8859-1" || name == u"8859_1" || name == u"ASCII") {
        return Charset::Latin1;
    }
    if (name == u"UTF-16LE") {
        return Charset::Utf16Le;
    }
    if (name == u"UTF-16BE") {
        return Charset::Utf16Be;
    }
    return std::nullopt;
}

// The exact lookup comes first, so the usual spellings cost no copy. "us-ascii" matches only on
// the second attempt, after being upper-cased and renamed to "ASCII".
Charset charsetNamed(TextView name) {
    if (auto charset = lookupCharset(name)) {
        return *charset;
    }
    Text upper = toUpperCase(name);
    if (upper == u"US-ASCII") {
        upper = u"ASCII";
    }
    if (auto charset = lookupCharset(upper)) {
        return *charset;
    }
    // Reports the name as the caller spelled it, not the upper-cased copy.
    throw UnsupportedEncodingError(Text(name));
}

bool isContinuation(uint8_t b) {
    return b >= 0x80 && b <= 0xBF;
}

// Values from 0x10000 up are split into two surrogates of ten bits each: 0x1F600 less 0x10000 is
// 0xF600, giving 0xD83D and 0xDE00. Lone surrogate values below 0x10000 pass through as they are.
void appendCodePoint(Text& out, uint32_t value) {
    if (value < 0x10000) {
        out += static_cast<char16_t>(value);
    } else if (value <= 0x10FFFF) {
        value -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (value >> 10));
        out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
        out += u'\uFFFD';
    }
}

Text decodeUtf8(const uint8_t* p, size_t count) {
    // Smallest value that needs 1, 2 or 3 continuation bytes, indexed by that count; anything
    // lower is an overlong form. C0 80 decodes to 0, which is below 0x80, and so becomes U+FFFD.
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    Text out;
    // Enough for any input, since no sequence yields more code units than it has bytes.
    out.reserve(count);
    size_t i = 0;
    while (i < count) {
        const uint8_t lead = p[i++];
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            continue;
        }
        if (isContinuation(lead)) {
            continue;  // no lead byte: dropped
        }
        // The tests run upwards, so each one relies on the smaller leads having been handled
        // already: 0x80 to 0xBF never get here, and 0xF0 and above count as three continuation
        // bytes.
        const int more = lead <= 0xDF ? 1 : lead <= 0xEF ? 2 : 3;
        uint32_t value = more == 1 ? (lead & 0x1Fu) : more == 2 ? (lead & 0x0Fu) : (lead & 0x07u);
        if (lead >= 0xF8) {
            value = lead & 0x03u;  // no valid value; only its continuation bytes are consumed
        }
        bool cut = false;
        for (int k = 0; k < more; ++k) {
            // Input that ends inside a sequence gives one U+FFFD for the whole truncated sequence,
            // and nothing is left to decode.
            if (i >= count) {
                out += u'\uFFFD';
                return out;
            }
            // The offending byte is not consumed, so it is read again as a lead: E2 82 41 gives
            // U+FFFD and then "A".
            if (!isContinuation(p[i])) {
                cut = true;  // that byte starts over
                break;
            }
            value = (value << 6) | (p[i++] & 0x3Fu);
        }
        // Surrogate halves are not rejected here: ED A0 80 gives the single unit 0xD800, so a pair
        // encoded as two three-byte halves comes back as that pair.
        if (cut || value < kMinimum[more] || lead >= 0xF8) {
            out += u'\uFFFD';
        } else {
            appendCodePoint(out, value);
        }
    }
    return out;
}

// --- Numbers ---

struct NumberLimits {
    int bits;                 // 32 or 64
    const char16_t* kind;     // "int" or "long"
    uint64_t maxUnsigned;     // 2^bits - 1
    uint64_t decimalStepMax;  // a value above this is not multiplied by 10
};

// Both widths are computed in uint64_t, so for an int only these bounds, not the type, stop a
// value from growing past 32 bits. The step limit keeps the product in range: 306783378 * 10 =
// 3067833780, below 4294967295.
constexpr NumberLimits kIntLimits{32, u"int", 0xFFFFFFFFull, 306783378ull};
constexpr NumberLimits kLongLimits{64, u"long", std::numeric_limits<uint64_t>::max(), 1317624576693539401ull};

// "an int" or "a long".
Text withArticle(const Text& kind) {
    return (kind == u"int" ? u"an " : u"a ") + kind;
}

// Throws the bare reason; parseNumber catches it and adds the input text in front.
[[noreturn]] void fail(const Text& reason) {
    throw FormatError(reason);
}

// Returns the power n that the callers turn into 1000^n or 1024^n, with 0 meaning "not a suffix".
// Only K has a lower-case form.
int suffixValue(char16_t c) {
    switch (c) {
        case u'K':
        case u'k':
            return 1;
        case u'M':
            return 2;
        case u'G':
            return 3;
        case u'T':
            return 4;
        case u'P':
            return 5;
        case u'E':
            return 6;
        case u'Z':
            return 7;
        case u'Y':
            return 8;
        default:
            return 0;
    }
}

// Characters other than a-f and A-F go to the Unicode digit table, whose negative results
// accumulateDigits treats as invalid. Callers that want ASCII digits only must check beforehand,
// as unicodeEscape does.
int hexDigitValue(char16_t c) {
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return unicode::decimalDigitValue(c);
}

// Apostrophes must separate every group of `group` digits, counted outwards from the
// decimal point (or leftwards from the end), and stand nowhere else; the first character
// is not checked.
void checkApostrophes(TextView digits, size_t group) {
    // Grouping is optional as a whole: without any apostrophe there is nothing to check.
    if (digits.find(u'\'') == TextView::npos) {
        return;
    }
    // Without a decimal point the end of the text serves as the point, so groups are counted from
    // the right.
    const size_t point = std::min(digits.find(u'.'), digits.size());
    const size_t period = group + 1;
    for (size_t i = 1; i < digits.size(); ++i) {
        if (i == point) {
            continue;
        }
        // With groups of three the period is 4. In "1'234.567'8" the point is at index 5 and the
        // apostrophes at 1 and 9, both at distance 4, so both are accepted.
        const size_t distance = i < point ? point - i : i - point;
        const bool wanted = distance % period == 0;
        if ((digits[i] == u'\'') != wanted) {
            fail(u"Missing or misplaced apostrophe");
        }
    }
}

// A number text taken apart: its digits, their radix, the scale its suffix asks for and
// its sign.
struct NumberParseState {
    NumberParseState() = default;
    // A copy's digits would still view the source's text, so the state is created once in
    // parseScaled and handed on by reference.
    NumberParseState(const NumberParseState&) = delete;
    NumberParseState& operator=(const NumberParseState&) = delete;

    Text text;        // the trimmed text after the sign; `digits` views it
    TextView digits;  // without radix prefix and suffix
    int radix = 10;
    int decimalExponent = 0;  // lowered by one per digit after the decimal point
    int binaryShift = 0;      // from an "i" suffix
    bool negative = false;
};

// Sign, radix, unit suffix and apostrophe grouping of the text.
void readNumberText(TextView original, NumberParseState& state) {
    state.text = trim(original);
    if (!state.text.empty() && state.text[0] == u'-') {
        state.negative = true;
        // trim builds a new Text before the assignment replaces the old one, so the view into
        // state.text stays valid long enough. Blanks after the minus are accepted: "- 5" reads as
        // -5.
        state.text = trim(TextView(state.text).substr(1));
    }
    const Text& rest = state.text;
    // The view is taken only after state.text has its final value; changing the text later would
    // leave digits dangling.
    state.digits = rest;
    TextView& digits = state.digits;
    // Hexadecimal is settled before suffixes are looked at, because E is a digit there: "0x1E" is
    // 30, not 1 with a suffix.
    if (rest.size() >= 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X')) {
        state.radix = 16;
        digits.remove_prefix(2);
        if (digits.empty()) {
            fail(u"Empty string");
        }
        checkApostrophes(digits, 4);
        return;
    }
    if (digits.empty()) {
        fail(u"Empty string");
    }
    // At least one character must remain in front of the suffix. A lone "K" therefore stays among
    // the digits and is reported as an invalid digit.
    if (digits.size() >= 2) {
        const char16_t last = digits.back();
        // The two-letter form needs three characters and a known letter before the "i". "5Ki" sets
        // a shift of 10 and "5Mi" one of 20.
        if (last == u'i' && digits.size() >= 3 && suffixValue(digits[digits.size() - 2]) != 0) {
            state.binaryShift = 10 * suffixValue(digits[digits.size() - 2]);
            digits.remove_suffix(2);
        } else if (suffixValue(last) != 0) {
            state.decimalExponent = 3 * suffixValue(last);
            digits.remove_suffix(1);
        }
    }
    // Runs after the suffix is removed, since groups are counted from the last digit: "1'000K"
    // would otherwise be off by one.
    checkApostrophes(digits, 3);
}

// The digits' value without sign, in the limits' width; each digit after a decimal
// point lowers the state's decimal exponent.
uint64_t accumulateDigits(NumberParseState& state, const NumberLimits& limits) {
    uint64_t value = 0;
    bool afterPoint = false;
    for (const char16_t c : state.digits) {
        if (c == u'\'') {
            continue;
        }
        // Accepted once and only in decimal; another point falls through to the digit lookup
        // below.
        if (c == u'.' && state.radix == 10 && !afterPoint) {
            afterPoint = true;
            continue;
        }
        const int digit = state.radix == 16 ? hexDigitValue(c) : unicode::decimalDigitValue(c);
        if (digit < 0) {
            fail(u"'" + Text(1, c) + u"' is not a valid digit");
        }
        const uint64_t r = static_cast<uint64_t>(state.radix);
        // Tests before multiplying, in a form that cannot itself overflow: value * r + digit stays
        // within maxUnsigned exactly when value is at most (maxUnsigned - digit) / r.
        if (value > (limits.maxUnsigned - static_cast<uint64_t>(digit)) / r) {
            fail(u"Value is too large for " + withArticle(limits.kind));
        }
        value = value * r + static_cast<uint64_t>(digit);
        // The point is dropped and made up for in the exponent. "1.5K" starts at exponent 3,
        // accumulates 15, and ends at exponent 2, giving 1500.
        if (afterPoint) {
            --state.decimalExponent;
        }
    }
    return value;
}

// The value times the suffix's power of two or of ten (a negative decimal exponent
// divides, truncating).
uint64_t applyScale(uint64_t value, const NumberParseState& state, const NumberLimits& limits) {
    // Multiplying comes before the division for fractional digits, to keep precision: "1.5Ki" is
    // 15 << 10 = 15360, then / 10 = 1536. Dividing first would leave 1 and give 1024.
    if (state.binaryShift != 0) {
        // Rejects the suffix whatever the digits are, and keeps the shifts below within the width
        // of uint64_t. "Ti" asks for 40, which is too much for an int.
        if (state.binaryShift > limits.bits - 1) {
            fail(u"Binary suffix too large for " + withArticle(limits.kind));
        }
        if (value > (limits.maxUnsigned >> state.binaryShift)) {
            fail(u"Scaled value is too large for " + withArticle(limits.kind));
        }
        value <<= state.binaryShift;
    }
    int exponent = state.decimalExponent;
    for (; exponent > 0; --exponent) {
        if (value > limits.decimalStepMax) {
            fail(u"Scaled value is too large for " + withArticle(limits.kind));
        }
        value *= 10;
    }
    // Works on the magnitude before the sign is applied, so fractions are cut towards zero: "-1.9"
    // becomes -1.
    for (; exponent < 0; ++exponent) {
        value /= 10;
    }
    return value;
}

// The bit pattern of the signed result; a hexadecimal number keeps its bits.
uint64_t applySign(uint64_t value, const NumberParseState& state, const NumberLimits& limits) {
    const uint64_t signBit = uint64_t{1} << (limits.bits - 1);
    if (state.negative) {
        // The magnitude may equal the sign bit, because the most negative number has no positive
        // counterpart: -2147483648 is a valid int.
        if (value > signBit) {
            fail(u"Too negative to fit in " + withArticle(limits.kind));
        }
        // Two's-complement negation, masked to the target width: for an int, 5 becomes 0xFFFFFFFB.
        return (~value + 1) & limits.maxUnsigned;
    }
    // Unsigned accumulation lets decimals up to maxUnsigned through, so the signed bound is
    // checked here: 3000000000 fails as an int, while 0xFFFFFFFF is kept and becomes -1.
    if (state.radix == 10 && value > signBit - 1) {
        fail(Text(u"Too large to fit in a signed ") + limits.kind);
    }
    return value;
}

uint64_t parseScaled(TextView original, const NumberLimits& limits) {
    NumberParseState state;
    readNumberText(original, state);
    const uint64_t value = accumulateDigits(state, limits);
    return applySign(applyScale(value, state, limits), state, limits);
}

// The try block surrounds every step, base-32 parsing included, so each FormatError leaves with
// the same prefix. wrapStart already holds the opening quote, and the handler adds the closing
// one.
int64_t parseNumber(const std::optional<Text>& text, const NumberLimits& limits, const Text& wrapStart) {
    try {
        if (!text) {
            fail(u"null string");
        }
        // Must come before the general parser, which would take the "Z" of "0Z" as a unit suffix.
        // Only the 64-bit form has this notation, and it takes no minus sign.
        if (limits.bits == 64) {
            const Text t = trim(*text);
            if (t.size() >= 2 && t[0] == u'0' && (t[1] == u'Z' || t[1] == u'z')) {
                return parseBase32Long(TextView(t).substr(2));
            }
        }
        const uint64_t bits = parseScaled(*text, limits);
        if (limits.bits == 32) {
            // Narrows to 32 bits first so that bit 31 becomes the sign: 0xFFFFFFFB turns into -5.
            return static_cast<int32_t>(static_cast<uint32_t>(bits));
        }
        return static_cast<int64_t>(bits);
    } catch (const FormatError& e) {
        throw FormatError(wrapStart + orNull(text) + u"': " + e.messageOrEmpty());
    }
}

// Needs an unsigned type: the right shift must bring in zeros for the loop to end. The body runs
// before the test, so zero yields "0".
template <typename Unsigned>
Text hexText(Unsigned value) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    Text out;
    do {
        out.insert(out.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return out;
}

}  // namespace

// --- Text and bytes ---

std::vector<uint8_t> toBytes(TextView text) {
    std::vector<uint8_t> out;
    out.reserve(text.size());
    appendUtf8Units(text, out);
    return out;
}

std::vector<uint8_t> toBytes(TextView text, TextView charsetName) {
    const Charset charset = charsetNamed(charsetName);
    if (charset == Charset::Utf8) {
        return toBytes(text);
    }
    std::vector<uint8_t> out;
    out.reserve(charset == Charset::Latin1 ? text.size() : 2 * text.size());
    for (const char16_t c : text) {
        // Latin-1 keeps only this byte, so U+20AC is written as AC with no error. UTF-16 writes
        // both halves and adds no byte order mark.
        const auto low = static_cast<uint8_t>(c & 0xFF);
        const auto high = static_cast<uint8_t>(c >> 8);
        switch (charset) {
            case Charset::Latin1:
                out.push_back(low);
                break;
            case Charset::Utf16Le:
                out.push_back(low);
                out.push_back(high);
                break;
            case Charset::Utf16Be:
                out.push_back(high);
                out.push_back(low);
                break;
            case Charset::Utf8:
                break;
        }
    }
    return out;
}

// The caller must guarantee that count bytes are readable from bytes + start; no length is passed
// to check against.
Text fromBytes(const uint8_t* bytes, size_t start, size_t count) {
    return decodeUtf8(bytes + start, count);
}

Text fromBytes(const uint8_t* bytes, size_t start, size_t count, TextView charsetName) {
    const Charset charset = charsetNamed(charsetName);
    const uint8_t* p = bytes + start;
    Text out;
    switch (charset) {
        case Charset::Utf8:
            return decodeUtf8(p, count);
        case Charset::Latin1:
            out.reserve(count);
            for (size_t i = 0; i < count; ++i) {
                out += static_cast<char16_t>(p[i]);
            }
            return out;
        case Charset::Utf16Le:
        case Charset::Utf16Be:
            out.reserve(count / 2 + 1);
            // Stops before a lone last byte, which is handled after the loop. The bytes 48 00 give
            // U+0048 in little-endian order and U+4800 in big-endian order.
            for (size_t i = 0; i + 1 < count; i += 2) {
                const unsigned first = p[i];
                const unsigned second = p[i + 1];
                out +=
                    static_cast<char16_t>(charset == Charset::Utf16Le ? (second << 8) | first : (first << 8) | second);
            }
            if (count % 2 != 0) {
                out += u'\uFFFD';
            }
            return out;
    }
    return out;
}

// --- Formatting ---

Text format(TextView pattern, const std::vector<std::optional<Text>>& args) {
    Text out;
    out.reserve(pattern.size());
    // Holds only the highest argument number used, so gaps go unreported: "%2" with two arguments
    // logs nothing about the first.
    size_t highestUsed = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        // Returns at once, so the check for unused arguments is skipped for such a pattern.
        if (i + 1 == pattern.size()) {
            log(u"Format " + Text(pattern) + u" ends with a single %", kFormatWarning, kStringGroup);
            return out;
        }
        const char16_t next = pattern[++i];
        int index = -1;
        if (next == u'%') {
            out += u'%';
            continue;
        }
        if (next >= u'0' && next <= u'9') {
            index = next - u'0';
        } else if (next >= u'a' && next <= u'z') {
            index = next - u'a' + 10;
        } else if (next >= u'A' && next <= u'Z') {
            index = next - u'A' + 10;
        }
        if (index < 0) {
            continue;  // "%" and an unknown character are both dropped
        }
        const auto slot = static_cast<size_t>(index);
        // Slots count from 1, so a slot equal to args.size() is the last argument. A reference
        // beyond it prints nothing and does not count as used.
        if (slot > args.size()) {
            log(u"Format " + Text(pattern) + u" refer to argument larger than given.", kFormatWarning, kStringGroup);
            continue;
        }
        if (slot == 0) {
            out += pattern;
        } else {
            // Inserted text is not scanned again, so a "%" inside an argument comes out as it is.
            out += args[slot - 1] ? *args[slot - 1] : Text(u"null");
        }
        highestUsed = std::max(highestUsed, slot);
    }
    if (highestUsed < args.size()) {
        log(u"Too many (unused) arguments to format string: " + Text(pattern), Level::Warning, kStringGroup);
    }
    return out;
}

Text quoteArgument(TextView argument) {
    if (argument.empty()) {
        return u"\"\"";
    }
    bool hasQuote = false;
    bool hasBlank = false;
    for (const char16_t c : argument) {
        hasQuote = hasQuote || c == u'"';
        hasBlank = hasBlank || c < 0x21;
    }
    // Backslashes alone need no quoting, so a plain path ending in one is returned unchanged.
    if (!hasQuote && !hasBlank) {
        return Text(argument);
    }
    // Without embedded quotes, only a trailing backslash could interfere with the closing quote;
    // backslashes elsewhere stay literal, so wrapping is enough.
    if (!hasQuote && argument.back() != u'\\') {
        return u"\"" + Text(argument) + u"\"";
    }
    Text out = u"\"";
    // Counts a run of backslashes, held back until the next character shows whether they must be
    // doubled.
    size_t backslashes = 0;
    for (const char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // A run before a quote is doubled, plus one backslash to escape the quote itself: one
            // backslash and a quote become three backslashes and a quote.
            out.append(2 * backslashes + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        backslashes = 0;
        out += c;
    }
    // A run at the end now stands before the closing quote, so it is doubled to keep that quote
    // from being escaped.
    out.append(2 * backslashes, u'\\');
    out += u'"';
    return out;
}

namespace {

// The code unit a one-letter escape stands for; 0 for any other letter.
char16_t letterEscape(char16_t e) {
    switch (e) {
        case u'b':
            return u'\b';
        case u'f':
            return u'\f';
        case u'n':
            return u'\n';
        case u'r':
            return u'\r';
        case u't':
            return u'\t';
        default:
            return 0;
    }
}

// Decodes the escapes of one literal; `at` is the position of the next code unit.
class EscapeReader {
public:
    EscapeReader(const TextPosition& position, TextView text) : position_(position), text_(text) {}

    Text decode() {
        Text out;
        out.reserve(text_.size());
        while (at_ < text_.size()) {
            const char16_t c = text_[at_++];
            out += c == u'\\' ? escape() : c;
        }
        return out;
    }

private:
    // Hides the fail function used by the number parsers, so that errors in here start with the
    // literal's position.
    [[noreturn]] void fail(const Text& message) const { throw FormatError(position_.text() + u": " + message); }

    // The code unit of the escape after a backslash.
    char16_t escape() {
        if (at_ >= text_.size()) fail(u"String literal ends in mid-escape");
        const char16_t e = text_[at_++];
        if (const char16_t letter = letterEscape(e)) return letter;
        if (e == u'u') return unicodeEscape();
        if (e >= u'0' && e <= u'7') return octalEscape(e);
        return e;
    }

    // Exactly four hexadecimal digits after "\\u".
    char16_t unicodeEscape() {
        // at_ never exceeds the size, so the subtraction cannot wrap.
        if (text_.size() - at_ < 4) fail(u"String literal ends in mid-escape");
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            const char16_t h = text_[at_++];
            // Checked first because hexDigitValue hands other characters to the Unicode digit
            // table, while the escape allows ASCII digits only.
            const bool asciiHex = (h >= u'0' && h <= u'9') || (h >= u'a' && h <= u'f') || (h >= u'A' && h <= u'F');
            if (!asciiHex) fail(u"Non-hex-digit '" + Text(1, h) + u"' in \\uXXXX escape");
            value = value * 16 + static_cast<unsigned>(hexDigitValue(h));
        }
        // Each escape gives one code unit, so a character above U+FFFF takes two escapes in a row,
        // one per surrogate.
        return static_cast<char16_t>(value);
    }

    // Up to three octal digits when the first is 0-3, up to two when it is 4-7.
    char16_t octalEscape(char16_t first) {
        unsigned value = first - u'0';
        // The limit keeps the value at or below 255. "\101" is 65, the letter A, while "\400"
        // reads as octal 40, a space, followed by the character "0".
        const int maxDigits = first <= u'3' ? 3 : 2;
        for (int k = 1; k < maxDigits && at_ < text_.size() && text_[at_] >= u'0' && text_[at_] <= u'7'; ++k) {
            value = value * 8 + (text_[at_++] - u'0');
        }
        return static_cast<char16_t>(value);
    }

    // Held by reference, and text_ is a view as well, so both must outlive the reader; unescape
    // uses it within a single expression.
    const TextPosition& position_;
    TextView text_;
    size_t at_ = 0;
};

}  // namespace

Text unescape(const TextPosition& position, TextView text) {
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one. The last quote is removed even after a backslash, so such a literal then fails
    // as ending in mid-escape.
    if (text.size() > 1 && text.front() == u'"' && text.back() == u'"') {
        text = text.substr(1, text.size() - 2);
    }
    if (text.find(u'\\') == TextView::npos) {
        return Text(text);
    }
    return EscapeReader(position, text).decode();
}

// --- Numbers ---

int32_t parseInt(TextView text) {
    // The explicit optional selects the overload that does the work instead of calling this one
    // again.
    return parseInt(std::optional<Text>(Text(text)));
}

int32_t parseInt(const std::optional<Text>& text) {
    return static_cast<int32_t>(parseNumber(text, kIntLimits, u"Bad integer '"));
}

int64_t parseLong(TextView text) {
    return parseLong(std::optional<Text>(Text(text)));
}

int64_t parseLong(const std::optional<Text>& text) {
    return parseNumber(text, kLongLimits, u"\nBad long '");
}

int64_t parseDecimalLong(TextView text) {
    if (text.empty()) {
        throw NumberFormatError(Text(u"Empty string"));
    }
    const bool negative = text[0] == u'-';
    const TextView digits = negative ? text.substr(1) : text;
    if (digits.empty()) {
        throw NumberFormatError(Text(u"No digits"));
    }
    // The magnitude may reach 2^63 for the sake of the minimum value; the check after the loop
    // then refuses it without a minus sign. 9223372036854775808 is caught there,
    // 9223372036854775809 already inside the loop.
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    uint64_t value = 0;
    for (const char16_t c : digits) {
        if (c < u'0' || c > u'9') {
            throw NumberFormatError(u"'" + Text(1, c) + u"'");
        }
        const auto digit = static_cast<uint64_t>(c - u'0');
        if (value > (kLimit - digit) / 10) {
            throw NumberFormatError(Text(u"Too large"));
        }
        value = value * 10 + digit;
    }
    if (value == kLimit && !negative) {
        throw NumberFormatError(Text(u"Too large (2^63)"));
    }
    // For 2^63 the negation gives the same bit pattern, which is the smallest int64_t.
    return negative ? static_cast<int64_t>(~value + 1) : static_cast<int64_t>(value);
}

int64_t parseBase32Long(TextView digits) {
    if (digits.size() != 13) {
        throw FormatError(Text(u"base32-encoded long must be exactly 13 characters"));
    }
    uint64_t value = 0;
    // Goes from the last character to the first, since the first is the least significant:
    // "0100000000000" is 32.
    for (size_t i = digits.size(); i-- > 0;) {
        const char16_t c = digits[i];
        unsigned digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (c >= u'a' && c <= u'v') {
            digit = c - u'a' + 10;
        } else if (c >= u'A' && c <= u'V') {
            digit = c - u'A' + 10;
        } else {
            throw FormatError(u"'" + Text(1, c) + u"' is not a base32 digit");
        }
        value = (value << 5) | digit;  // the top bit of the last digit falls off: modulo 2^64
    }
    return static_cast<int64_t>(value);
}

// No trimming and no case folding: "True" and " true" both throw.
bool parseBoolean(TextView text) {
    if (text == u"true") {
        return true;
    }
    if (text == u"false") {
        return false;
    }
    throw FormatError(u"Boolean value must be true or false, not " + Text(text));
}

bool parseBoolean(const std::optional<Text>& text) {
    if (!text) {
        throw FormatError(Text(u"Boolean value must be true or false, not (null)"));
    }
    return parseBoolean(TextView(*text));
}

Text hex(int32_t value) {
    return hexText(static_cast<uint32_t>(value));
}

Text hex(int64_t value) {
    return hexText(static_cast<uint64_t>(value));
}

// --- Small text helpers ---

Text trim(TextView text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && text[begin] <= 0x20) {
        ++begin;
    }
    // The begin guard matters for text made up only of blanks: the first loop has then reached the
    // end, and the result is empty.
    while (end > begin && text[end - 1] <= 0x20) {
        --end;
    }
    return Text(text.substr(begin, end - begin));
}

Text toLowerCase(TextView text) {
    Text out(text);
    // Works on single code units, so the length never changes and surrogate halves are looked up
    // one by one.
    for (char16_t& c : out) {
        c = unicode::toLower(c);
    }
    return out;
}

Text toUpperCase(TextView text) {
    Text out(text);
    for (char16_t& c : out) {
        c = unicode::toUpper(c);
    }
    return out;
}

std::vector<Text> split(TextView text, char16_t separator, bool keepEmpty) {
    std::vector<Text> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        // start may equal the size after a trailing separator; that is still a valid position and
        // yields the empty last part, so "a," has two parts when empty ones are kept.
        const TextView part = text.substr(start, end == TextView::npos ? TextView::npos : end - start);
        if (keepEmpty || !part.empty()) {
            parts.emplace_back(part);
        }
        if (end == TextView::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

// Undoes split with keepEmpty true. An empty list and a list holding one empty part both give the
// empty text.
Text join(const std::vector<Text>& parts, char16_t separator) {
    Text out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

Text replaceAll(TextView text, TextView from, TextView to) {
    // An empty search text would match at every position without advancing, so the loop below
    // would never end.
    if (from.empty()) {
        return Text(text);
    }
    Text out;
    size_t start = 0;
    while (true) {
        const size_t found = text.find(from, start);
        if (found == TextView::npos) {
            out += text.substr(start);
            return out;
        }
        out += text.substr(start, found - start);
        out += to;
        // Continues behind the match in the source, so the replacement is never searched:
        // replacing "aa" by "b" in "aaa" gives "ba".
        start = found + from.size();
    }
}

Text padLeft(TextView text, char16_t pad, size_t minLength) {
    Text out;
    // The comparison also keeps the unsigned subtraction from wrapping; text that is already long
    // enough is never cut.
    if (text.size() < minLength) {
        out.assign(minLength - text.size(), pad);
    }
    out += text;
    return out;
}

bool isAscii(TextView text) {
    for (const char16_t c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

std::optional<Text> childPath(TextView dir, TextView name) {
    // Looks for the two dots anywhere, not only as a whole path component, so a name like "a..b"
    // is refused too.
    if (name.find(u"..") != TextView::npos) {
        return std::nullopt;
    }
    if (dir.empty()) {
        return Text(name);
    }
    const char16_t last = dir.back();
    if (last == u'\\' || last == u'/') {
        return Text(dir) + Text(name);
    }
    return Text(dir) + u"\\" + Text(name);
}

// --- Failure messages for users ---

Text systemErrorMessage(int32_t code, const std::optional<Text>& systemText) {
    // Comes before the test for -1, so code -1 without a system text still gets the "Error" form.
    if (!systemText) {
        return u"Error " + decimalText(code);
    }
    if (code == -1) {
        return *systemText;
    }
    return u"[" + decimalText(code) + u"] " + *systemText;
}

// The subject and the full message go to the log only; for a system error the returned text is
// built anew from code and system text.
Text messageWithoutSubject(const Failure& failure) {
    if (const SystemError* system = failure.asSystemError()) {
        log(u"getMsgNoFile has a native exception with:\nerror:" + decimalText(system->code()) + u"\nfile:" +
                orNull(system->subject()) + u"\nmsg:" + orNull(system->systemText()) + u"\ngetMessage:" +
                orNull(system->message()) + u"\ntoString:" + system->text(),
            Level::Info, std::nullopt);
        return systemErrorMessage(system->code(), system->systemText());
    }
    log(u"getMsgNoFile has NO native exception with " + orNull(failure.message()), Level::Info, std::nullopt);
    return failure.messageOrEmpty();
}

}  // namespace kelvane
