/*
 * Parses path texts into a prefix and a list of components, and builds new paths by applying
 * further components to that list. Each constructor ends in finish(), which derives the display
 * text, the lower-case text and the hash from the two parts. Parsing and normalising work on the
 * text alone and never ask the file system.
 */
#include "platform/path.h"

#include <utility>

#include "support/strings.h"

namespace kelvane::platform {
namespace {

// Appends the pieces to `kept` by the normalising rule: empty and "." are skipped, ".."
// removes the last kept component unless there is none or it is itself "..".
void normaliseInto(std::vector<Text>& kept, const std::vector<Text>& pieces) {
    for (const Text& piece : pieces) {
        if (piece.empty() || piece == u".") continue;
        if (piece == u"..") {
            // A ".." that cannot cancel anything is kept, so "a\..\..\b" becomes "..\b". Kept ones
            // therefore gather at the front of the list.
            if (!kept.empty() && kept.back() != u"..") {
                kept.pop_back();
            } else {
                kept.push_back(piece);
            }
            continue;
        }
        kept.push_back(piece);
    }
}

// A split path before normalising: the pieces may still be empty, "." or "..".
struct Parsed {
    Text prefix;
    std::vector<Text> pieces;
};

// For example, "c:/temp//x" gives prefix "C:\" and the pieces "temp", "" and "x".
Parsed parse(TextView text) {
    Parsed out;
    Text drive;
    Text rest;
    if (text.size() > 1 && text[1] == u':') {
        drive = Text(text.substr(0, 2));
        drive[0] = (drive[0] >= u'a' && drive[0] <= u'z') ? static_cast<char16_t>(drive[0] - u'a' + u'A') : drive[0];
        rest = Text(text.substr(2));
    } else if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') {
        // One backslash goes to the drive part and the other stays in the rest, where the root
        // test below adds it back. "\\srv\share" thus gets prefix "\\" and pieces "srv" and
        // "share".
        drive = u"\\";
        rest = Text(text.substr(1));
    } else {
        rest = Text(text);
    }
    for (char16_t& c : rest)
        if (c == u'/') c = u'\\';
    if (!rest.empty() && rest[0] == u'\\') {
        out.prefix = drive + u"\\";
        rest.erase(0, 1);
    } else {
        // Without a separator after the drive the path stays relative to it: "C:temp" has prefix
        // "C:", not "C:\".
        out.prefix = drive;
    }
    if (rest.empty()) return out;
    size_t start = 0;
    for (;;) {
        size_t pos = rest.find(u'\\', start);
        if (pos == Text::npos) {
            out.pieces.push_back(rest.substr(start));
            break;
        }
        out.pieces.push_back(rest.substr(start, pos - start));
        start = pos + 1;
    }
    return out;
}

}  // namespace

FilePath::FilePath() {
    finish();
}

FilePath::FilePath(TextView text) {
    Parsed parsed = parse(text);
    prefix_ = std::move(parsed.prefix);
    normaliseInto(components_, parsed.pieces);
    finish();
}

FilePath::FilePath(Text prefix, std::vector<Text> components)
    : prefix_(std::move(prefix)), components_(std::move(components)) {
    finish();
}

// Must run after the prefix and components are set, since the three derived fields are not updated
// anywhere else.
void FilePath::finish() {
    text_ = prefix_ + join(components_, u'\\');
    if (text_.empty()) text_ = u".";
    lowerText_ = toLowerCase(text_);
    uint32_t h = 0;
    // Hashing the lower-case text gives paths that differ only in case the same hash, as equality
    // requires. Unsigned overflow simply wraps.
    for (char16_t c : lowerText_) h = h * 31 + c;
    hash_ = h ^ 1234321u;
}

FilePath FilePath::child(const std::optional<FilePath>& parent, TextView childText) {
    if (!parent) return FilePath(childText);
    Parsed parsed = parse(childText);
    std::vector<Text> components = parent->components_;
    // Only the child's pieces are used and its prefix is dropped: "C:\x" under "D:\a" gives
    // "D:\a\x". A ".." in the child can climb out of the parent.
    normaliseInto(components, parsed.pieces);
    return FilePath(parent->prefix_, std::move(components));
}

FilePath FilePath::child(const std::optional<Text>& parentText, TextView childText) {
    if (!parentText) return FilePath(childText);
    return child(std::optional<FilePath>(FilePath(*parentText)), childText);
}

FilePath FilePath::withName(TextView name) const {
    std::vector<Text> components = components_;
    // The name is taken as one piece without parsing, so a separator inside it does not split it.
    normaliseInto(components, {Text(name)});
    return FilePath(prefix_, std::move(components));
}

Text FilePath::name() const {
    return components_.empty() ? Text() : components_.back();
}

std::optional<FilePath> FilePath::parent() const {
    // With a leading ".." another ".." would be appended instead of removing a component, so the
    // path would grow. Stopping here also lets walks up through the parents end.
    if (components_.empty() || components_.front() == u"..") return std::nullopt;
    return withName(u"..");
}

std::optional<Text> FilePath::parentText() const {
    auto p = parent();
    if (!p) return std::nullopt;
    return p->text();
}

bool FilePath::isAtOrBelow(const FilePath& folder) const {
    // Compares whole paths on the way up, so "C:\ab" is not below "C:\a", as a plain text prefix
    // test would claim.
    for (std::optional<FilePath> at = *this; at; at = at->parent()) {
        if (*at == folder) return true;
    }
    return false;
}

bool FilePath::operator==(const FilePath& other) const {
    // The hash rejects most unequal paths cheaply; the text comparison settles collisions.
    return hash_ == other.hash_ && lowerText_ == other.lowerText_;
}

}  // namespace kelvane::platform
