// FilePath: an immutable path value, parsed and normalised in the installer's own terms
// (not by the operating system) and compared ignoring case. Portable: the queries that
// ask Windows (exists, list, ...) live in files_win.h.
//
// A path is a prefix (the root) and a list of normalised components:
//   prefix  ""     relative               a\b
//           "\"    rooted on the drive    \a\b
//           "\\"   a network name follows \\srv\share
//           "C:"   relative to drive C    C:a
//           "C:\"  absolute               C:\a
// Components never hold "" or "."; ".." appears only at the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"

namespace kelvane::platform {

class FilePath {
public:
    // The empty relative path; its text is ".".
    FilePath();
    // Parses a path text: "/" counts as "\", the drive letter is made upper case, empty
    // and "." pieces are dropped and ".." climbs where it can.
    explicit FilePath(TextView text);

    // The child text parsed and appended to the parent's components (normalised, so
    // ".." in the child climbs the parent). The child's own prefix is dropped: C:\a with
    // D:\b gives C:\a\b. Without a parent the child alone is the result.
    static FilePath child(const std::optional<FilePath>& parent, TextView childText);
    static FilePath child(const std::optional<Text>& parentText, TextView childText);

    // This path with one more name, not parsed again (for directory listings); a name of
    // "", "." or ".." is normalised like any piece.
    FilePath withName(TextView name) const;

    // The prefix followed by the components joined with "\"; "." when both are empty.
    const Text& text() const { return text_; }
    const Text& prefix() const { return prefix_; }
    const std::vector<Text>& components() const { return components_; }
    // The last component, "" when there is none.
    Text name() const;
    // The path one level up, none when there are no components or the first is "..".
    std::optional<FilePath> parent() const;
    // The text of parent(), none when there is no parent.
    std::optional<Text> parentText() const;
    // True when this path is `folder` or lies below it (compared as operator== does).
    bool isAtOrBelow(const FilePath& folder) const;

    // Hash of the lower-cased text, XOR 1234321; equal paths have equal hashes.
    uint32_t hash() const { return hash_; }

    // Equal when the texts are equal ignoring case.
    bool operator==(const FilePath& other) const;
    bool operator!=(const FilePath& other) const { return !(*this == other); }

private:
    FilePath(Text prefix, std::vector<Text> components);
    void finish();

    Text prefix_;
    std::vector<Text> components_;
    Text text_;
    Text lowerText_;
    uint32_t hash_ = 0;
};

// For unordered containers keyed by FilePath.
struct FilePathHash {
    size_t operator()(const FilePath& path) const { return path.hash(); }
};

}  // namespace kelvane::platform
