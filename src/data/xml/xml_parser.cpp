/*
 * Turns bytes or text into a tree of XML nodes by recursive descent, one UTF-16 code unit at a
 * time. A CharSource delivers decoded units, Reader adds look-ahead, line counting and line-end
 * folding, and Parser pulls from Reader and collects nodes in a Holder per element. An entity
 * reference puts a second Reader over the replacement text and parses on into the same Holder.
 * Errors travel as exceptions; a DecodeError becomes a FormatError inside Reader, where the line
 * is known. The functions at the end create a new Parser per document, because declared entities
 * and expansion counters must not carry over.
 */
#include "data/xml/xml_parser.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "data/buffer.h"
#include "platform/memory_input.h"
#include "support/strings.h"
#include "support/unicode_tables.h"

namespace kelvane {

namespace {

// Code units run from 0 to 0xFFFF, so both markers are negative and cannot clash with one. kNone
// means "slot empty", which lets a one-unit slot hold kEof as a real, pushed-back value.
constexpr int32_t kEof = -1;
constexpr int32_t kNone = -2;

// A decoding failure; the reader adds the location.
struct DecodeError {
    Text message;
};

enum class Charset { Utf8, Utf16Le, Utf16Be, Ascii, Latin1, Latin2 };

// ISO-8859-2, bytes A0..FF.
constexpr char16_t kLatin2Upper[96] = {
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD,
    0x017D, 0x017B, 0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7, 0x00B8, 0x0161, 0x015F, 0x0165,
    0x017A, 0x02DD, 0x017E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9,
    0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A,
    0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

class ByteSource;

// Code units for the reader: kEof at the end. May throw DecodeError.
class CharSource {
public:
    virtual ~CharSource() = default;
    virtual int32_t next() = 0;
    // The byte source whose charset an encoding declaration may switch, if this is one.
    virtual ByteSource* switchableBytes() { return nullptr; }
};

// A byte stream: the charset is detected from the first bytes, then decoded.
class ByteSource final : public CharSource {
public:
    explicit ByteSource(InputStream& input) : input_(input) {}

    int32_t next() override {
        // The second half of a surrogate pair must leave before any further byte is decoded,
        // otherwise the two halves would be separated.
        if (pendingUnit_ != kNone) {
            int32_t c = pendingUnit_;
            pendingUnit_ = kNone;
            return c;
        }
        if (!detected_) {
            // Set before detect() runs, so detection happens once even if it throws. Detection is
            // put off to the first read, and nothing is read from the stream at construction.
            detected_ = true;
            int32_t first = detect();
            if (first != kNone) return first;
        }
        switch (charset_) {
            case Charset::Utf8:
                return nextUtf8();
            case Charset::Utf16Le:
            case Charset::Utf16Be:
                return nextUtf16();
            case Charset::Ascii:
                return byte();
            case Charset::Latin1:
            case Charset::Latin2:
                return nextIso8859();
        }
        return kEof;
    }

    ByteSource* switchableBytes() override {
        // A stream already decoded in two-byte units ignores an encoding declaration: its
        // declaration could only be read because the units were right, and a one-byte charset
        // would misread the rest.
        return charset_ == Charset::Utf16Le || charset_ == Charset::Utf16Be ? nullptr : this;
    }
    void setCharset(Charset charset) {
        charset_ = charset;
        // Only a switch to UTF-16 arms the mark check. A mark at the very start of the stream is
        // consumed by detect() and never reaches nextUtf16().
        markAllowed_ = charset == Charset::Utf16Le || charset == Charset::Utf16Be;
    }

private:
    // Hands out the pushed-back byte first, then the buffer, then refills. Bytes are unsigned, so
    // 0xFF comes out as 255 and stays distinct from kEof.
    int32_t byte() {
        if (pushedByte_ != kNone) {
            int32_t b = pushedByte_;
            pushedByte_ = kNone;
            return b;
        }
        if (pos_ < len_) return buffer_[pos_++];
        if (atEnd_) return kEof;
        int32_t n = input_.read(buffer_, 0, static_cast<int32_t>(sizeof buffer_));
        // A read of zero or fewer bytes ends the source for good: atEnd_ keeps later calls from
        // reading the stream again.
        if (n <= 0) {
            atEnd_ = true;
            return kEof;
        }
        len_ = std::min<int32_t>(n, static_cast<int32_t>(sizeof buffer_));
        pos_ = 0;
        return buffer_[pos_++];
    }

    // Chooses the charset; returns the first character when detection produced one,
    // kEof for an empty source, else kNone.
    int32_t detect() {
        int32_t b0 = byte();
        switch (b0) {
            case kEof:
                return kEof;
            case 0x00: {
                int32_t b1 = byte();
                // Covers both a second null byte and the end of the input, since kEof is negative.
                // With 00 3C the pair is already consumed as the big-endian unit 0x3C, so "<" has
                // to be returned here and not decoded again.
                if (b1 <= 0) throw DecodeError{u"Many null bytes at start of XML"};
                charset_ = Charset::Utf16Be;
                return b1;
            }
            case 0xEF:
                if (byte() != 0xBB || byte() != 0xBF) throw DecodeError{u"Malformed UTF-8 mark"};
                charset_ = Charset::Utf8;
                return kNone;
            case 0xFE:
                if (byte() != 0xFF) throw DecodeError{u"Unrecognized byte-order mark"};
                charset_ = Charset::Utf16Be;
                return kNone;
            case 0xFF:
                if (byte() != 0xFE) throw DecodeError{u"Unrecognized byte-order mark"};
                charset_ = Charset::Utf16Le;
                return kNone;
            default:
                // The first byte is decoded like every later one, so that a document that
                // starts with a multi-byte character reads correctly.
                charset_ = Charset::Utf8;
                pushedByte_ = b0;
                return kNone;
        }
    }

    // The lead byte gives the number of continuation bytes and its own low bits; each continuation
    // byte adds six more. E2 82 AC starts with 2, becomes 0x82 after the second byte and 0x20AC
    // after the third. The minimum is the smallest value that needs this length.
    int32_t nextUtf8() {
        int32_t b = byte();
        if (b < 0x80) return b;  // kEof included
        int count;
        uint32_t value;
        uint32_t minimum;
        if (b >= 0xC0 && b <= 0xDF) {
            count = 1, value = static_cast<uint32_t>(b & 0x1F), minimum = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            count = 2, value = static_cast<uint32_t>(b & 0x0F), minimum = 0x800;
        } else if (b >= 0xF0 && b <= 0xF7) {
            count = 3, value = static_cast<uint32_t>(b & 0x07), minimum = 0x10000;
        } else {
            throw DecodeError{u"Illegal UTF-8 codepoint " + decimalText(b)};
        }
        for (int i = 0; i < count; ++i) {
            int32_t c = byte();
            if (c == kEof) return kEof;
            if ((c & 0xC0) != 0x80) throw DecodeError{u"Illegal UTF-8 continuation " + decimalText(c)};
            value = (value << 6) | static_cast<uint32_t>(c & 0x3F);
        }
        // A value that would fit a shorter form is refused, so a character has a single accepted
        // spelling apart from NUL. E0 80 AF decodes to 0x2F, below the 0x800 that three bytes must
        // reach, and fails.
        if (value < minimum) {
            if (count == 1 && value == 0) return 0;  // C0 80, the customary form of NUL
            throw DecodeError{u"Overlong UTF-8 encoding of " + decimalText(value)};
        }
        // Beyond the last Unicode character there is no UTF-16 form to deliver.
        if (value > 0x10FFFF) throw DecodeError{u"Illegal UTF-8 codepoint " + decimalText(value)};
        // Split into a surrogate pair: the high half is returned now and the low half waits in
        // pendingUnit_. For 0x1F600 the remainder is 0xF600, giving 0xD83D and then 0xDE00.
        if (value >= 0x10000) {
            value -= 0x10000;
            pendingUnit_ = static_cast<int32_t>(0xDC00 | (value & 0x3FF));
            return static_cast<int32_t>(0xD800 | (value >> 10));
        }
        return static_cast<int32_t>(value);
    }

    int32_t nextUtf16() {
        int32_t c = nextUtf16Unit();
        if (markAllowed_) {
            // A byte-order mark right after a declared switch to UTF-16 is dropped; one
            // in the other order gives that order.
            markAllowed_ = false;
            // 0xFFFE is the mark 0xFEFF read with its bytes swapped, so the order flips before the
            // next unit is read. Bytes FE FF under Utf16Le read as 0xFFFE and change the charset
            // to Utf16Be.
            if (c == 0xFFFE) charset_ = charset_ == Charset::Utf16Le ? Charset::Utf16Be : Charset::Utf16Le;
            if (c == 0xFEFF || c == 0xFFFE) c = nextUtf16Unit();
        }
        return c;
    }

    int32_t nextUtf16Unit() {
        int32_t first = byte();
        if (first == kEof) return kEof;
        int32_t second = byte();
        if (second == kEof) return kEof;
        return charset_ == Charset::Utf16Be ? (first << 8) | second : (second << 8) | first;
    }

    int32_t nextIso8859() {
        int32_t b = byte();
        // The lower half is the same in both charsets, and the negative kEof passes through here
        // too. This also keeps the table index below at zero or more.
        if (b < 0x80) return b;
        if (b < 0xA0) throw DecodeError{u"Invalid ISO-8859-X character " + decimalText(b)};
        return charset_ == Charset::Latin1 ? b : kLatin2Upper[b - 0xA0];
    }

    InputStream& input_;
    uint8_t buffer_[4096];
    int32_t pos_ = 0;
    int32_t len_ = 0;
    bool atEnd_ = false;
    bool detected_ = false;
    Charset charset_ = Charset::Utf8;
    bool markAllowed_ = false;
    int32_t pushedByte_ = kNone;
    int32_t pendingUnit_ = kNone;
};

// A text taken as it is.
class TextSource final : public CharSource {
public:
    explicit TextSource(TextView text) : text_(text) {}
    // text_ is a view into owned_, so owned_ has to be declared, and therefore initialized, first.
    // Sharing ownership keeps the replacement text alive while it is read, even if its entity is
    // declared anew meanwhile.
    explicit TextSource(std::shared_ptr<const Text> owned) : owned_(std::move(owned)), text_(*owned_) {}
    int32_t next() override { return pos_ < text_.size() ? text_[pos_++] : kEof; }

private:
    std::shared_ptr<const Text> owned_;
    TextView text_;
    size_t pos_ = 0;
};

// One character of look-ahead over a source, line ends made LF, lines counted.
class Reader {
public:
    // The source and the name are held by reference and must outlive the reader. An inner reader
    // for an entity starts at the line of the reference, so errors in the replacement text point
    // near the place that used it.
    Reader(CharSource& source, const Text& name, int32_t line) : source_(source), name_(name), line_(line) {}

    int32_t peek() {
        // Loading waits until a character is asked for. After next() nothing beyond the consumed
        // character has been decoded, which is what lets applyEncoding() change the charset
        // exactly behind "?>". An eager load here would decode one character with the old charset.
        if (!loaded_) load();
        return current_;
    }
    int32_t next() {
        int32_t c = peek();
        // The line advances when the line end is consumed, not when it is peeked, so location()
        // after a peek names the line on which the peeked character stands.
        if (c == u'\n') ++line_;
        loaded_ = false;
        return c;
    }
    SourceLocation location() const { return SourceLocation{name_, line_}; }
    const Text& name() const { return name_; }
    int32_t line() const { return line_; }
    CharSource& source() { return source_; }

private:
    int32_t raw() {
        if (pushed_ != kNone) {
            int32_t c = pushed_;
            pushed_ = kNone;
            return c;
        }
        return source_.next();
    }
    // CR LF and a lone CR both become one LF. A character read after a lone CR is pushed back raw,
    // so CR CR LF gives two line ends: the second CR passes through here again and takes the LF
    // with it.
    void load() {
        try {
            int32_t c = raw();
            if (c == u'\r') {
                int32_t after = raw();
                if (after != u'\n') pushed_ = after;
                c = u'\n';
            }
            current_ = c;
            loaded_ = true;
        } catch (const DecodeError& e) {
            // The decoder does not know lines, so the location is added here. Other exceptions
            // from the source pass through unchanged.
            throw FormatError(location().text() + u": " + e.message);
        }
    }

    CharSource& source_;
    const Text& name_;
    int32_t line_;
    int32_t current_ = kEof;
    bool loaded_ = false;
    int32_t pushed_ = kNone;
};

[[noreturn]] void fail(const SourceLocation& at, TextView what) {
    throw FormatError(at.text() + u": " + Text(what));
}

Text charText(int32_t c) {
    return c == kEof ? Text(u"EOF") : Text(1, static_cast<char16_t>(c));
}

bool isBlank(int32_t c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}
bool isQuote(int32_t c) {
    return c == u'"' || c == u'\'';
}

// Consumes the wanted character or throws; on failure the offending character is still unread, so
// the location is its own line. The context is the text already seen, for the message.
void expect(Reader& r, char16_t wanted, TextView context) {
    int32_t c = r.peek();
    if (c != wanted) {
        Text at = c == kEof ? Text(u"At EOF") : u"At '" + charText(c) + u"'";
        fail(r.location(), at + u": Expected '" + Text(1, wanted) + u"' after " + Text(context));
    }
    r.next();
}

// What a run of content is read for.
struct Context {
    const Text* element;  // the enclosing element, null at top level
    bool inEntity;        // the text of an entity: ends at its own end, not at an end tag
    int32_t depth;        // elements open around this content
};

// Children, pending text and where the pending text run began (none while the text
// holds only blanks).
struct Holder {
    std::vector<XmlNodePtr> nodes;
    Text text;
    std::optional<SourceLocation> runStart;

    void startRun(const SourceLocation& at) {
        // Only the first call of a run counts, so a text node is located where its first non-blank
        // character or reference stood, even when entities and later lines add to it.
        if (!runStart) runStart = at;
    }
    void flushRun() {
        // Without a start the text holds at most blanks, and no node is made. This is why
        // indentation between elements does not show up as text nodes.
        if (!runStart) return;
        nodes.push_back(std::make_shared<XmlTextNode>(std::move(text), std::move(*runStart)));
        // A moved-from string or optional has no dependable content, so both are put back to empty
        // before the next run.
        text.clear();
        runStart.reset();
    }
    void add(XmlNodePtr node) {
        // The pending text precedes the new node in the document, so it has to be stored first to
        // keep the children in order.
        flushRun();
        nodes.push_back(std::move(node));
    }
};

// What may be skipped after a name or value. Tag treats "<" as the start of a comment, while Dtd
// must stop there because the declarations of the subset start with it.
enum class Skip { None, Tag, Dtd };

// Mutually recursive functions that share one entity table and its counters. An instance serves
// one document. Each function leaves the reader just behind what it parsed, and most of them are
// entered after their opening characters have been consumed.
class Parser {
public:
    Parser() {
        auto builtIn = [this](const char16_t* name, const char16_t* text) {
            entities_.emplace(name, Entity{std::make_shared<const Text>(text), false});
        };
        // Replacement text is parsed again, so these two hold a character reference instead of the
        // bare character. A bare "&" or "<" would be taken as the start of markup, whereas the
        // result of a character reference goes straight into the text. The other three are plain
        // characters in both content and attributes.
        builtIn(u"amp", u"&#38;");
        builtIn(u"lt", u"&#60;");
        builtIn(u"gt", u">");
        builtIn(u"apos", u"'");
        builtIn(u"quot", u"\"");
    }

    XmlNodePtr parseDocument(Reader& r) {
        Holder top;
        parseContent(r, top, Context{nullptr, false, 0});
        top.flushRun();
        // Comments and the declaration leave nothing in the holder, but text, CDATA sections and
        // processing instructions at top level make nodes and count here. An empty document fails
        // as well, located by the reader because there is no node to describe.
        if (top.nodes.size() == 1) return top.nodes.front();
        Text where = top.nodes.empty() ? r.location().text() : top.nodes.front()->describe();
        throw FormatError(where + u": XML file has " + decimalText(static_cast<int64_t>(top.nodes.size())) +
                          u" elements");
    }

private:
    struct Entity {
        // Shared so that an expansion under way keeps its text when the table entry is replaced.
        std::shared_ptr<const Text> text;
        bool declared;  // from the document's DTD (the predefined five are not)
    };

    // Counts one expansion of a declared entity against the bounds and the nesting.
    class Expansion {
    public:
        // Looks the entity up, charges it against the bounds and opens one nesting level. Every
        // check throws before the level is counted; as the destructor does not run for a
        // half-built object, entityDepth_ stays balanced.
        Expansion(Parser& parser, TextView name, const SourceLocation& at) : parser_(parser) {
            auto it = parser.entities_.find(name);
            if (it == parser.entities_.end()) fail(at, u"Unknown entity reference &" + Text(name) + u";");
            // With 64 references already open the 65th fails. This stops an entity that refers to
            // itself, which would otherwise recurse without end, and applies to the predefined
            // entities too.
            if (parser.entityDepth_ >= XmlParser::kMaxEntityDepth) {
                fail(at, u"Entity references nested deeper than " + decimalText(XmlParser::kMaxEntityDepth) +
                             u" levels at &" + Text(name) + u";");
            }
            const Entity& entity = it->second;
            if (entity.declared) {
                // Charges the raw replacement text, with texts of nested references added as they
                // are expanded in turn. An entity of 1024 characters may be used 1024 times,
                // reaching exactly 1048576; one more use fails. Empty texts add nothing here, so
                // the number of expansions has its own bound.
                parser.expandedChars_ += static_cast<int64_t>(entity.text->size());
                if (++parser.expansions_ > XmlParser::kMaxExpansions) {
                    fail(at, u"More than " + decimalText(XmlParser::kMaxExpansions) + u" entity expansions");
                }
                if (parser.expandedChars_ > XmlParser::kMaxExpandedChars) {
                    fail(at, u"Entity expansion exceeds " + decimalText(XmlParser::kMaxExpandedChars) + u" characters");
                }
            }
            text_ = entity.text;
            ++parser.entityDepth_;
        }
        ~Expansion() { --parser_.entityDepth_; }
        Expansion(const Expansion&) = delete;
        Expansion& operator=(const Expansion&) = delete;
        const std::shared_ptr<const Text>& text() const { return text_; }

    private:
        Parser& parser_;
        std::shared_ptr<const Text> text_;
    };

    // Blanks inside tags (with "#" line comments and "<!-- -->" comments) or in the DTD
    // subset (with "#" line comments).
    void skipBlanks(Reader& r, Skip mode) {
        if (mode == Skip::None) return;
        for (;;) {
            int32_t c = r.peek();
            if (isBlank(c)) {
                r.next();
            } else if (c == u'#') {
                while (c != kEof && c != u'\n') c = r.next();
            } else if (c == u'<' && mode == Skip::Tag) {
                SourceLocation at = r.location();
                r.next();
                expect(r, u'!', u"<...<");
                expect(r, u'-', u"<!");
                expect(r, u'-', u"<!-");
                readComment(r, at);
            } else {
                return;
            }
        }
    }

    // Tests the first character more strictly than the following ones and throws if no name starts
    // here, so a returned name is never empty. Blanks behind the name are skipped as the mode
    // says, so callers can test the next significant character directly.
    Text readName(Reader& r, Skip skip) {
        int32_t c = r.peek();
        if (c == kEof || !isXmlNameStart(static_cast<char32_t>(c))) {
            fail(r.location(), c == kEof ? Text(u"A name cannot start with EOF")
                                         : u"A name cannot start with '" + charText(c) + u"'");
        }
        Text name;
        while (c != kEof && isXmlNameChar(static_cast<char32_t>(c))) {
            name.push_back(static_cast<char16_t>(r.next()));
            c = r.peek();
        }
        skipBlanks(r, skip);
        return name;
    }

    // After "<!--": up to and including "-->".
    void readComment(Reader& r, const SourceLocation& at) {
        for (;;) {
            int32_t c = r.next();
            if (c == kEof) fail(at, u"XML comment does not termintate until EOF");
            // Two hyphens must be followed by ">" at once, so "--" cannot occur within a comment.
            // A comment ending in "--->" fails as well, since the third hyphen stands where ">" is
            // expected.
            if (c == u'-' && r.peek() == u'-') {
                r.next();
                expect(r, u'>', u"<!--...--");
                return;
            }
        }
    }

    // After "<![CDATA[": the text up to "]]>"; extra "]" before it belong to the text.
    Text readCData(Reader& r, const SourceLocation& at) {
        Text out;
        for (;;) {
            int32_t c = r.next();
            if (c == kEof) fail(at, u"CDATA does not termintate until EOF");
            if (c != u']') {
                out.push_back(static_cast<char16_t>(c));
                continue;
            }
            // Counts the whole run of brackets, because only its last two can belong to the
            // terminator. In "a]]]>" the run is three long, one bracket goes to the text and the
            // result is "a]". A run not followed by ">" is plain text.
            size_t brackets = 1;
            while (r.peek() == u']') {
                r.next();
                ++brackets;
            }
            if (brackets >= 2 && r.peek() == u'>') {
                r.next();
                out.append(brackets - 2, u']');
                return out;
            }
            out.append(brackets, u']');
        }
    }

    // After "&#": the referenced character, modulo 65536.
    char16_t readCharRef(Reader& r) {
        uint32_t value = 0;
        int32_t c = r.peek();
        if (c == u'x') {
            r.next();
            for (;;) {
                c = r.peek();
                int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                            : c >= u'a' && c <= u'f' ? c - u'a' + 10
                            : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                     : -1;
                if (digit < 0) break;
                // Masking at each step gives the same remainder as masking once at the end and
                // keeps long digit strings from overflowing.
                value = ((value << 4) | static_cast<uint32_t>(digit)) & 0xFFFF;
                r.next();
            }
        } else if (c >= u'0' && c <= u'9') {
            while (c >= u'0' && c <= u'9') {
                // For "&#65601;" the value grows to 6560 and then to 65601, which is masked to 65,
                // the letter "A".
                value = (value * 10 + static_cast<uint32_t>(c - u'0')) & 0xFFFF;
                r.next();
                c = r.peek();
            }
        } else {
            // Neither "x" nor a digit follows, so this call cannot succeed; it is used to raise
            // the error.
            expect(r, u'x', u"&#");
        }
        expect(r, u';', u"&#xxx");
        return static_cast<char16_t>(value);
    }

    // Reads text, references, markup and child elements into the holder until the content ends. An
    // element's content ends at its end tag, top-level content and entity text at the end of their
    // reader. Entity text calls this again with the same holder.
    void parseContent(Reader& r, Holder& holder, const Context& context) {
        // False inside entity text even though an element is set, so a replacement text can
        // neither close the element around the reference nor be left with an unclosed tag. The
        // element is still passed on for messages and for refusing a DOCTYPE.
        const bool ownsEndTag = context.element != nullptr && !context.inEntity;
        for (;;) {
            int32_t c = r.peek();
            if (c == kEof) {
                if (ownsEndTag) fail(r.location(), u"EOF with missing </" + *context.element + u">");
                return;
            }
            // A blank is stored without starting a run. It becomes part of a node only if other
            // text joins it.
            if (isBlank(c)) {
                holder.text.push_back(static_cast<char16_t>(r.next()));
                continue;
            }
            SourceLocation at = r.location();
            if (c == u'&') {
                r.next();
                if (r.peek() == u'#') {
                    r.next();
                    char16_t value = readCharRef(r);
                    // A character reference starts a run whatever its value, so "&#32;" alone
                    // makes a text node while a plain space does not. The value is appended as
                    // text and never read as markup, which is how "&#60;" yields a literal "<".
                    holder.startRun(at);
                    holder.text.push_back(value);
                } else {
                    Text name = readName(r, Skip::Tag);
                    expect(r, u';', u"&" + name);
                    // Must stay in scope until the nested parse returns, because its destructor
                    // closes the nesting level.
                    Expansion expansion(*this, name, at);
                    TextSource source(expansion.text());
                    Reader inner(source, r.name(), at.line);
                    // Sharing the holder joins replacement text to its surroundings: with x
                    // declared as "1", "a&x;b" gives the single text "a1b". The depth is handed on
                    // unchanged, so elements inside entities count towards the same limit.
                    parseContent(inner, holder, Context{context.element, true, context.depth});
                }
                continue;
            }
            if (c == u'<') {
                r.next();
                int32_t d = r.peek();
                if (d == u'/') {
                    r.next();
                    Text name;
                    // An empty name stands for "</>", which closes whichever element is open;
                    // blanks before ">" are allowed only after a name.
                    if (r.peek() != u'>') name = readName(r, Skip::Tag);
                    expect(r, u'>', u"</" + name);
                    if (ownsEndTag && (name.empty() || name == *context.element)) return;
                    fail(at, u"\n</" + name + u"> found where " +
                                 (ownsEndTag ? u"</" + *context.element + u">" : Text(u"EOF")) + u" was expected");
                }
                if (d == u'!') {
                    r.next();
                    parseMarkupDeclaration(r, holder, context, at);
                } else if (d == u'?') {
                    r.next();
                    parseProcessingInstruction(r, holder, context, at);
                } else {
                    holder.add(parseElement(r, at, context.depth + 1));
                }
                continue;
            }
            holder.startRun(at);
            while (c != kEof && c != u'&' && c != u'<') {
                holder.text.push_back(static_cast<char16_t>(r.next()));
                c = r.peek();
            }
        }
    }

    // After "<!": a comment, a CDATA section or (at top level) a DOCTYPE.
    void parseMarkupDeclaration(Reader& r, Holder& holder, const Context& context, const SourceLocation& at) {
        int32_t c = r.peek();
        if (c == u'-') {
            r.next();
            expect(r, u'-', u"<!-");
            readComment(r, at);
            return;
        }
        if (c == u'[') {
            r.next();
            Text name = readName(r, Skip::Tag);
            if (name != u"CDATA") fail(at, u"<![" + name + u"[...]]> sections are not supported");
            expect(r, u'[', u"<![CDATA");
            // A section becomes a node of its own, even when it is empty or blank, and is not
            // merged with neighbouring text.
            holder.add(std::make_shared<XmlTextNode>(readCData(r, at), at));
            return;
        }
        Text keyword = readName(r, Skip::Tag);
        if (context.element != nullptr) {
            fail(at, u"<!" + keyword + u"...> not allowed inside <" + *context.element + u">");
        }
        if (keyword != u"DOCTYPE") fail(at, u"<!" + keyword + u"...> cannot be parsed");
        parseDoctype(r, at);
    }

    // After "<!DOCTYPE": name "[" internal subset "]" ">".
    void parseDoctype(Reader& r, const SourceLocation& at) {
        // The name is required but not compared with the root element.
        readName(r, Skip::Tag);
        // Anything but an internal subset is refused, including a DOCTYPE that has only a name.
        if (r.peek() != u'[') fail(r.location(), u"External entities are not supported");
        r.next();
        for (;;) {
            skipBlanks(r, Skip::Dtd);
            int32_t c = r.peek();
            if (c == kEof) fail(at, u"Internal DTD fragment does not termintate until EOF");
            if (c == u']') {
                r.next();
                expect(r, u'>', u"<!DOCTYPE...");
                return;
            }
            SourceLocation declarationAt = r.location();
            expect(r, u'<', u"internal DTD fragment");
            expect(r, u'!', u"<");
            // Comments are handled here and not by skipBlanks(), since "<!" may equally begin a
            // declaration and one character of look-ahead cannot tell them apart.
            if (r.peek() == u'-') {
                r.next();
                expect(r, u'-', u"<!-");
                readComment(r, declarationAt);
                continue;
            }
            Text keyword = readName(r, Skip::Dtd);
            if (keyword != u"ENTITY") fail(declarationAt, u"<!" + keyword + u"...> is not supported.");
            Text name = readName(r, Skip::Dtd);
            if (!isQuote(r.peek())) fail(r.location(), u"External entities are not supported");
            Text value = readEntityValue(r);
            skipBlanks(r, Skip::Dtd);
            expect(r, u'>', u"<!ENTITY...");
            // A later declaration replaces an earlier one of the same name. A predefined entity
            // can be replaced too, and then counts against the expansion bounds.
            entities_.insert_or_assign(std::move(name), Entity{std::make_shared<const Text>(std::move(value)), true});
        }
    }

    // A quoted entity value: character references are expanded, every other & is kept.
    Text readEntityValue(Reader& r) {
        SourceLocation at = r.location();
        int32_t quote = r.next();
        Text out;
        for (;;) {
            int32_t c = r.peek();
            if (c == kEof) fail(at, charText(quote) + u"-delimited string does not termintate until EOF");
            r.next();
            if (c == quote) return out;
            if (c == u'&' && r.peek() == u'#') {
                r.next();
                out.push_back(readCharRef(r));
            } else {
                out.push_back(static_cast<char16_t>(c));
            }
        }
    }

    // After "<?": the XML declaration or a processing instruction.
    void parseProcessingInstruction(Reader& r, Holder& holder, const Context& context, const SourceLocation& at) {
        // No skipping here: in an instruction's data "#" and "<" are ordinary characters, and the
        // blank skipping for tags would swallow them as comments.
        Text target = readName(r, Skip::None);
        if (target == u"xml") {
            skipBlanks(r, Skip::Tag);
            XmlAttributes attributes;
            readAttributes(r, attributes);
            expect(r, u'?', u"<?xml...");
            expect(r, u'>', u"<?xml...?");
            auto encoding = attributes.find(TextView(u"encoding"));
            // Has to run right after ">" is consumed and before the next peek, while no character
            // behind the declaration has been decoded yet.
            if (encoding != attributes.end()) applyEncoding(r, encoding->second);
            if (context.element == nullptr) {
                for (auto& [name, value] : attributes) documentAttributes_.insert_or_assign(name, value);
            }
            return;
        }
        Text text;
        for (;;) {
            int32_t c = r.next();
            if (c == kEof) fail(at, u"Processing instruction does not termintate until EOF");
            if (c == u'?' && r.peek() == u'>') {
                r.next();
                break;
            }
            text.push_back(static_cast<char16_t>(c));
        }
        if (target == u"include") fail(at, u"Included files are not supported in non-file-based XML");
        auto node = std::make_shared<XmlNode>(u"?" + target, at);
        node->setAttribute(u"data", trim(text));
        holder.add(std::move(node));
    }

    // Switches the decoder of a byte source that did not start as UTF-16.
    void applyEncoding(Reader& r, const Text& value) {
        ByteSource* bytes = r.source().switchableBytes();
        // A text source, entity text and a stream already in UTF-16 have no charset to change; the
        // declaration is then accepted without effect.
        if (bytes == nullptr) return;
        Text name = value;
        // Charset names are matched without regard to case, so "utf-8" finds "UTF-8". The value
        // itself is kept for the message.
        for (auto& c : name) c = unicode::toUpper(c);
        static const std::map<Text, Charset, std::less<>> kCharsets = {
            {u"US-ASCII", Charset::Ascii},
            {u"ISO-8859-1", Charset::Latin1},
            {u"ISO-8859-2", Charset::Latin2},
            {u"UTF-8", Charset::Utf8},
            {u"UTF8", Charset::Utf8},
            {u"UTF-16", Charset::Utf16Le},
            {u"ISO-10646-UCS-2", Charset::Utf16Le},
            {u"UTF-16LE", Charset::Utf16Le},
            {u"ISO-10646-UCS-2-LE", Charset::Utf16Le},
            {u"UTF-16BE", Charset::Utf16Be},
            {u"ISO-10646-UCS-2-BE", Charset::Utf16Be},
        };
        auto it = kCharsets.find(name);
        if (it == kCharsets.end()) {
            // An unknown charset is logged and does not stop the parse; decoding goes on with the
            // current one.
            log(LogMessage(r.location().text() + u": Unsupported XML charset " + value), Level::Problem,
                LogGroup::XmlParser);
            return;
        }
        bytes->setCharset(it->second);
    }

    // Zero or more name "=" value; a repeated name is an error.
    void readAttributes(Reader& r, XmlAttributes& attributes) {
        while (r.peek() != kEof && isXmlNameStart(static_cast<char32_t>(r.peek()))) {
            SourceLocation at = r.location();
            Text name = readName(r, Skip::Tag);
            expect(r, u'=', u"attribute name");
            Text value = readAttributeValue(r);
            // Checked explicitly because emplace() would silently keep the first value. The
            // location is that of the repeated name, taken before its value is read.
            if (attributes.find(name) != attributes.end()) fail(at, u"\n" + name + u" attribute multiply defined");
            attributes.emplace(std::move(name), std::move(value));
        }
    }

    // Quoted values end at the same quote that opened them, and the other kind may appear inside.
    // Blanks on both sides of the value are skipped.
    Text readAttributeValue(Reader& r) {
        skipBlanks(r, Skip::Tag);
        Text out;
        int32_t c = r.peek();
        if (isQuote(c)) {
            SourceLocation at = r.location();
            int32_t quote = r.next();
            for (;;) {
                c = r.peek();
                if (c == kEof) fail(at, charText(quote) + u"-delimited string does not termintate until EOF");
                // Compared only with characters of the outer reader, so a quote that comes from
                // "&quot;" or a character reference does not end the string.
                if (c == quote) {
                    r.next();
                    break;
                }
                readAttributeCharacter(r, out);
            }
        } else {
            if (c == u'>') fail(r.location(), u"Sting expected at '>'");
            // "/" and "?" do not end an unquoted value. In "<a b=c/>" the value is "c/" and the
            // tag stays open, so a blank or quotes are needed before "/>" and "?>".
            while (c != kEof && c != u' ' && c != u'"' && c != u'\'' && c != u'=' && c != u'&' && c != u'\t' &&
                   c != u'\r' && c != u'\n' && c != u'>') {
                out.push_back(static_cast<char16_t>(r.next()));
                c = r.peek();
            }
        }
        skipBlanks(r, Skip::Tag);
        return out;
    }

    // One character of attribute text, or a whole reference.
    void readAttributeCharacter(Reader& r, Text& out) {
        int32_t c = r.peek();
        // Applies to entity text as well, so a replacement text with markup cannot be used in an
        // attribute. "&lt;" passes because its text is a character reference, which is appended
        // directly.
        if (c == u'<') fail(r.location(), u"< must be escaped as &lt; in attribute strings");
        if (c != u'&') {
            out.push_back(static_cast<char16_t>(r.next()));
            return;
        }
        SourceLocation at = r.location();
        r.next();
        if (r.peek() == u'#') {
            r.next();
            out.push_back(readCharRef(r));
            return;
        }
        Text name = readName(r, Skip::Tag);
        expect(r, u';', u"&" + name);
        Expansion expansion(*this, name, at);
        TextSource source(expansion.text());
        Reader inner(source, r.name(), at.line);
        while (inner.peek() != kEof) readAttributeCharacter(inner, out);
    }

    XmlNodePtr parseElement(Reader& r, const SourceLocation& at, int32_t depth) {
        // Parsing recurses once per element, so this bound also limits the use of the call stack.
        // The top-level element has depth 1; depth 256 is accepted and 257 fails.
        if (depth > XmlParser::kMaxElementDepth) {
            fail(at, u"Elements nested deeper than " + decimalText(XmlParser::kMaxElementDepth) + u" levels");
        }
        Text name = readName(r, Skip::Tag);
        auto node = std::make_shared<XmlNode>(name, at);
        XmlAttributes attributes;
        readAttributes(r, attributes);
        for (auto& [key, value] : attributes) node->setAttribute(key, std::move(value));
        if (r.peek() == u'/') {
            r.next();
            expect(r, u'>', u"<" + name + u".../");
            return node;
        }
        expect(r, u'>', u"<" + name + u"...");
        Holder holder;
        // The context keeps a pointer to the local name, which is valid because the call returns
        // before the name goes out of scope.
        parseContent(r, holder, Context{&name, false, depth});
        holder.flushRun();
        for (auto& child : holder.nodes) node->addChild(std::move(child));
        return node;
    }

    std::map<Text, Entity, std::less<>> entities_;
    XmlAttributes documentAttributes_;
    int64_t expandedChars_ = 0;
    int64_t expansions_ = 0;
    int32_t entityDepth_ = 0;
};

}  // namespace

XmlNodePtr parseXmlStream(InputStream& input, TextView sourceName) {
    try {
        ByteSource source(input);
        Text name(sourceName);
        // The name is copied into a local Text because the reader keeps a reference to it. Line
        // numbers start at 1.
        Reader reader(source, name, 1);
        Parser parser;
        return parser.parseDocument(reader);
    } catch (const IoFailure& failure) {
        throw RuntimeFailure(failure.message());
    }
}

XmlNodePtr parseXmlBytes(const uint8_t* bytes, size_t count) {
    platform::MemoryInput input(bytes, count);
    return parseXmlStream(input);
}

XmlNodePtr parseXmlBytes(const std::vector<uint8_t>& bytes) {
    return parseXmlBytes(bytes.data(), bytes.size());
}

XmlNodePtr parseXmlBuffer(LumoBuffer& buffer) {
    platform::MemoryInput input(buffer.takeAll());
    return parseXmlStream(input);
}

// The view is read in place and must stay valid during the call. An encoding declaration changes
// nothing, as a TextSource offers no switchable bytes.
XmlNodePtr parseXmlString(TextView text) {
    TextSource source(text);
    Text name(XmlParser::kMemorySourceName);
    Reader reader(source, name, 1);
    Parser parser;
    return parser.parseDocument(reader);
}

}  // namespace kelvane
