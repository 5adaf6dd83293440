/*
 * Checks how FilePath splits a written path into a prefix and a list of components, and how the
 * other operations build on that split. Parsing settles separators, dots and drive letter once, so
 * equality, hashing, joining, climbing to a parent and the containment test can work on whole
 * components. The tests are mostly tables of inputs and expected texts.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/path.h"

namespace kelvane::platform {
namespace {

struct ParseCase {
    const char16_t* input;
    const char16_t* text;
    const char16_t* prefix;
    // The prefix is not counted: C:\Dir\File.TXT has two components. For a \\server path the
    // server and the share are both counted as components.
    size_t componentCount;
};

TEST(FilePathParsing, NormalisesSeparatorsDotsAndDrive) {
    // A .. removes the component before it and is kept when there is none left to remove:
    // a\..\..\b first loses a, then keeps the second .. and gives ..\b. A path left with neither
    // prefix nor components reads as a single dot.
    const ParseCase cases[] = {
        {u"c:\\Dir\\.\\Sub\\..\\File.TXT", u"C:\\Dir\\File.TXT", u"C:\\", 2},
        {u"a/b//c/", u"a\\b\\c", u"", 3},
        {u"..\\..\\x", u"..\\..\\x", u"", 3},
        {u"\\\\server\\share\\f", u"\\\\server\\share\\f", u"\\\\", 3},
        {u"\\x", u"\\x", u"\\", 1},
        {u"C:x", u"C:x", u"C:", 1},
        {u"d:", u"D:", u"D:", 0},
        {u"", u".", u"", 0},
        {u".", u".", u"", 0},
        {u"a\\..", u".", u"", 0},
        {u"a\\..\\..\\b", u"..\\b", u"", 2},
        {u"C:\\..", u"C:\\..", u"C:\\", 1},
        {u"C:/x/y", u"C:\\x\\y", u"C:\\", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.input));
        FilePath p{TextView(c.input)};
        EXPECT_EQ(p.text(), c.text);
        EXPECT_EQ(p.prefix(), c.prefix);
        EXPECT_EQ(p.components().size(), c.componentCount);
        // The dot shown for an empty path exists only in text(); it must not turn up as a stored
        // component.
        for (const Text& component : p.components()) {
            EXPECT_FALSE(component.empty());
            EXPECT_NE(component, u".");
        }
    }
}

TEST(FilePathEquality, IgnoresCaseAndHashesAlike) {
    FilePath a(u"c:\\Dir\\.\\Sub\\..\\File.TXT");
    FilePath b(u"C:\\dir\\file.txt");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, FilePath(u"C:\\dir\\file.tx"));
    EXPECT_NE(FilePath(u"C:a"), FilePath(u"C:\\a"));
    // Non-ASCII letters compare ignoring case too.
    EXPECT_EQ(FilePath(u"C:\\\u00C4RGER\\\u0416"), FilePath(u"c:\\\u00E4rger\\\u0436"));

    // The lookup goes by hash before equality, so b is found only if the hash ignores case in the
    // same way as the comparison.
    std::unordered_set<FilePath, FilePathHash> set;
    set.insert(a);
    EXPECT_EQ(set.count(b), 1u);
}

TEST(FilePathChild, ClimbsTheParentAndDropsTheChildPrefix) {
    struct Case {
        std::optional<Text> parent;
        const char16_t* child;
        const char16_t* expected;
    };
    // Leading .. parts of the child use up the parent: x\y with three of them loses y and x, and
    // the third stays, giving ..\z. The child's own prefix counts only when there is no parent.
    // After a bare C: no separator is added, since C:\a would be another path.
    const Case cases[] = {
        {Text(u"C:\\a"), u"..\\b", u"C:\\b"},
        {Text(u"C:\\a"), u"D:\\b", u"C:\\a\\b"},
        {std::nullopt, u"D:\\b", u"D:\\b"},
        {Text(u"x\\y"), u"../../..\\z", u"..\\z"},
        {Text(u"\\\\srv\\share"), u"dir\\f.txt", u"\\\\srv\\share\\dir\\f.txt"},
        {Text(u"C:"), u"a", u"C:a"},
        {Text(u""), u"a/./b", u"a\\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.child));
        EXPECT_EQ(FilePath::child(c.parent, c.child).text(), c.expected);
        // The overload taking a parsed parent must agree with the text one. A missing parent stays
        // nullopt here and is not turned into an empty path.
        std::optional<FilePath> parentPath;
        if (c.parent) parentPath = FilePath(*c.parent);
        EXPECT_EQ(FilePath::child(parentPath, c.child).text(), c.expected);
    }
}

TEST(FilePathChild, ListingNameIsNotParsedAgain) {
    FilePath dir(u"C:\\base");
    EXPECT_EQ(dir.withName(u"a b.txt").text(), u"C:\\base\\a b.txt");
    // Although the name is not split, .. still climbs, so the result drops base.
    EXPECT_EQ(dir.withName(u"..").text(), u"C:\\");
    // A name with a separator stays one component (it came from the file system).
    EXPECT_EQ(dir.withName(u"x\\y").components().back(), u"x\\y");
}

TEST(FilePathParent, ClimbsUntilNothingOrDotDotIsLeft) {
    struct Case {
        const char16_t* path;
        std::optional<Text> parent;
    };
    // A lone a leaves an empty relative path, shown as a dot, which is not the same as having no
    // parent. There is none when no component is left to remove, or when removing one would leave
    // a path ending in a .. part.
    const Case cases[] = {
        {u"a", Text(u".")},
        {u"C:\\a", Text(u"C:\\")},
        {u"C:\\a\\b.txt", Text(u"C:\\a")},
        {u"C:\\", std::nullopt},
        {u"..\\..\\x", std::nullopt},
        {u"", std::nullopt},
        {u"\\\\srv\\share", Text(u"\\\\srv")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        FilePath p{TextView(c.path)};
        EXPECT_EQ(p.parentText(), c.parent);
        EXPECT_EQ(p.parent().has_value(), c.parent.has_value());
    }
    EXPECT_EQ(FilePath(u"C:\\a\\b.txt").name(), u"b.txt");
    EXPECT_EQ(FilePath(u"C:\\").name(), u"");
}

TEST(FilePathAtOrBelow, TheFolderItselfAndWhatLiesBelowItButNoNeighbourWithTheSameStart) {
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        bool atOrBelow;
    };
    // Whole components are compared, ignoring case, so C:\ab\c is not below C:\a although its text
    // starts the same. C:\a\..\b has already become C:\b by then and lies outside.
    const Case cases[] = {
        {u"C:\\a", u"C:\\a", true},      {u"C:\\A\\b\\c.txt", u"c:\\a", true}, {u"C:\\a\\..\\b", u"C:\\a", false},
        {u"C:\\ab\\c", u"C:\\a", false}, {u"C:\\a", u"C:\\a\\b", false},       {u"D:\\a\\b", u"C:\\a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path) + " in " + narrow(c.folder));
        EXPECT_EQ(FilePath(TextView(c.path)).isAtOrBelow(FilePath(TextView(c.folder))), c.atOrBelow);
    }
}

}  // namespace
}  // namespace kelvane::platform
