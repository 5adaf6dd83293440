/*
 * Checks how an element tree is stored under a registry key and rebuilt from it, against an
 * in-memory registry. Attributes become string values and children become numbered subkeys, and
 * entries whose names fit neither form count as foreign: writing and deleting leave them in place,
 * and reading skips them. The fixture hands out one key, "R", which tests either fill by path
 * beforehand or write through and then inspect by path. The last test uses the group-level
 * functions, which derive the key path from the group.
 */
#include "app/registration/install_record.h"

#include <gtest/gtest.h>

#include "app/registration/names.h"
#include "capture_sender.h"
#include "memory_registry.h"

namespace kelvane::app {
namespace {

using kelvane::testing::MemoryRegistry;

// name{attr=value,...}[children...], for comparing trees.
std::string shape(const XmlNode& node) {
    // Attributes and children appear in the order the node yields them, so trees that differ only
    // in child order give different strings. An element a with k=1 and no children gives
    // "a{k=1,}[]".
    std::string out = narrow(node.name()) + "{";
    for (const auto& [n, v] : node.attributes()) out += narrow(n) + "=" + narrow(v) + ",";
    out += "}[";
    for (const auto& child : node.children()) out += shape(*child);
    return out + "]";
}

TEST(RecordKeyNames, TellAttributeAndChildFormsFromForeignNames) {
    struct Case {
        const char16_t* name;
        bool attribute;
        bool child;
    };
    // The child form needs at least two digits, exactly one space and then a name that itself
    // starts properly: "5 x" has one digit, "00  a" a second space, and "00 1a" a name that starts
    // with a digit. "my value" fits neither form because of its space, which is why later tests
    // use it as a foreign name.
    const Case cases[] = {
        {u"EulaId", true, false}, {u"_x:y.z-1", true, false}, {u"my value", false, false},   {u"", false, false},
        {u"1abc", false, false},  {u"00 a", false, true},     {u"10 LongName", false, true}, {u"123 b", false, true},
        {u"5 x", false, false},   {u"-1 a", false, false},    {u"00 ", false, false},        {u"00 1a", false, false},
        {u"0a b", false, false},  {u"00  a", false, false},   {u"00 a b", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        EXPECT_EQ(isAttributeValueName(c.name), c.attribute);
        EXPECT_EQ(isChildKeyName(c.name), c.child);
    }
    // Numbers are padded to two digits and simply grow longer beyond 99. Without the padding, 0
    // would give "0 a", which isChildKeyName rejects just as it rejects "5 x".
    EXPECT_EQ(childKeyName(0, u"a"), u"00 a");
    EXPECT_EQ(childKeyName(10, u"b"), u"10 b");
    EXPECT_EQ(childKeyName(123, u"c"), u"123 c");
}

class RecordKey : public ::testing::Test {
protected:
    RegistryKey& key() {
        // Made on first use, so a test can fill "R" by path first and then get a key on that same
        // content.
        if (!key_) key_ = registry.createKey(registry.root(), u"R", 15);
        return *key_;
    }
    static XmlNodePtr element(const char16_t* name, std::vector<std::pair<Text, Text>> attributes,
                              std::vector<XmlNodePtr> children = {}) {
        auto node = std::make_shared<XmlNode>(Text(name));
        for (auto& [n, v] : attributes) node->setAttribute(n, v);
        for (auto& child : children) node->addChild(child);
        return node;
    }
    MemoryRegistry registry;

private:
    // Declared after the registry, so it is destroyed before the registry it came from.
    std::unique_ptr<RegistryKey> key_;
};

TEST_F(RecordKey, RoundTripsAttributesAndNestedChildren) {
    auto e = element(u"e", {{u"EulaId", u"0905190.en"}, {u"InstallDir", u"C:\\x"}},
                     {element(u"a", {{u"k", u"1"}}, {element(u"inner", {{u"deep", u"yes"}})}), element(u"b", {})});
    writeElementToKey(registry, key(), *e);

    // Numbering starts again at 00 below each parent, so inner is 00 although its parent is 00
    // too.
    EXPECT_TRUE(registry.exists(u"R\\00 a\\00 inner"));
    EXPECT_TRUE(registry.exists(u"R\\01 b"));
    // The key is called "R" and does not hold the element's name, so the reader has to be given
    // "e" for the shapes to match.
    XmlNodePtr back = readElementFromKey(registry, u"e", key());
    EXPECT_EQ(shape(*back), shape(*e));
}

TEST_F(RecordKey, RewritingRemovesStaleEntriesAndKeepsForeignOnes) {
    // Old and gone have the attribute form but are not in the new element, so they must disappear,
    // while k is in both and must be overwritten. "my value" and "5 x" have neither form and must
    // survive.
    registry.putValue(u"R", u"Old", {kStringValueType, u"stale"});
    registry.putValue(u"R", u"my value", {kStringValueType, u"foreign"});
    registry.putValue(u"R\\00 a", u"k", {kStringValueType, u"old"});
    registry.putValue(u"R\\00 a", u"gone", {kStringValueType, u"old"});
    // The stale child has a subkey of its own, so removing it has to go down the tree first.
    registry.make(u"R\\01 b\\00 deeper");
    registry.make(u"R\\5 x");

    writeElementToKey(registry, key(), *element(u"e", {{u"New", u"1"}}, {element(u"a", {{u"k", u"new"}})}));

    EXPECT_EQ(registry.stringAt(u"R", u"Old"), std::nullopt);
    EXPECT_EQ(registry.stringAt(u"R", u"my value"), Text(u"foreign"));
    EXPECT_EQ(registry.stringAt(u"R", u"New"), Text(u"1"));
    EXPECT_EQ(registry.stringAt(u"R\\00 a", u"k"), Text(u"new"));
    EXPECT_EQ(registry.stringAt(u"R\\00 a", u"gone"), std::nullopt);
    EXPECT_FALSE(registry.exists(u"R\\01 b"));
    EXPECT_TRUE(registry.exists(u"R\\5 x"));
}

TEST_F(RecordKey, ReadingOrdersChildrenByNumberAndIgnoresForeignNames) {
    // Made in the order c, a, b, so the expected b, c, a can come neither from creation order nor
    // from sorting by the names alone.
    registry.make(u"R\\02 c");
    registry.make(u"R\\10 a");
    registry.make(u"R\\01 b");
    registry.make(u"R\\5 x");
    registry.putValue(u"R", u"my value", {kStringValueType, u"foreign"});
    registry.putValue(u"R", u"Language", {kStringValueType, u"de"});

    XmlNodePtr e = readElementFromKey(registry, u"e", key());

    ASSERT_EQ(e->children().size(), 3u);
    EXPECT_EQ(e->children()[0]->name(), u"b");
    EXPECT_EQ(e->children()[1]->name(), u"c");
    EXPECT_EQ(e->children()[2]->name(), u"a");
    EXPECT_EQ(e->attributes().size(), 1u);
    EXPECT_EQ(e->getAttribute(u"Language"), Text(u"de"));
}

TEST_F(RecordKey, ReadingRejectsAValueThatIsNotAString) {
    // "my count" does not have the attribute form, yet it must fail as well: the type is checked
    // even for a value whose name would otherwise be skipped.
    for (const char16_t* name : {u"Count", u"my count"}) {
        SCOPED_TRACE(narrow(name));
        MemoryRegistry fresh;
        fresh.putValue(u"R", name, {4, Text()});  // REG_DWORD
        auto k = fresh.openKey(&fresh.root(), u"R", 9);
        try {
            readElementFromKey(fresh, u"e", *k);
            // Reached only when nothing was thrown; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "no failure";
        } catch (const FormatError& failure) {
            EXPECT_EQ(failure.message(), Text(u"A registry entry did not have string type"));
        }
    }
}

// An InstallDir that holds more than its text (a NUL, then more) is left out with a
// warning, so the context's directory is cleaned, as for any unusable InstallDir; the
// record's other values are read as usual.
TEST_F(RecordKey, AValueWithTextAfterANulIsLeftOut) {
    MemoryRegistry fresh;
    app::StoredValue truncated{kStringValueType, u"C:\\Users\\ann\\victim.txt"};
    // The text above holds no NUL, so it is this flag alone that makes the reader leave the value
    // out.
    truncated.textAfterNul = true;
    fresh.putValue(u"R", u"InstallDir", truncated);
    fresh.putValue(u"R", u"Language", {kStringValueType, u"de"});
    auto k = fresh.openKey(&fresh.root(), u"R", 9);
    testing::ScopedLogCapture capture;

    XmlNodePtr e = readElementFromKey(fresh, u"e", *k);

    EXPECT_FALSE(e->hasAttribute(u"InstallDir"));
    EXPECT_EQ(e->getAttribute(u"Language"), Text(u"de"));
    EXPECT_TRUE(capture.sender().contains(u"Ignores the registry value InstallDir: it holds text after a NUL"));
    const platform::FilePath fallback(u"C:\\Users\\ann\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming Services");
    EXPECT_EQ(previousDirectory(e, fallback), fallback);
}

TEST_F(RecordKey, DeletingAChildTreeFailsWhenForeignSubkeysRemain) {
    // "01 b" has the child form and is deleted, while foreign does not and stays, which keeps "00
    // a" from being deleted. The call is therefore not all-or-nothing: it throws after part of the
    // tree is gone.
    registry.make(u"R\\00 a\\01 b");
    registry.make(u"R\\00 a\\foreign");
    EXPECT_THROW(deleteChildKeyTree(registry, key(), u"00 a"), SystemError);
    EXPECT_FALSE(registry.exists(u"R\\00 a\\01 b"));
    EXPECT_TRUE(registry.exists(u"R\\00 a\\foreign"));
    // A name of another form is left alone.
    registry.make(u"R\\plain");
    deleteChildKeyTree(registry, key(), u"plain");
    EXPECT_TRUE(registry.exists(u"R\\plain"));
}

TEST(InstallRecord, IsKeptPerGroupAndMissingMeansNoPreviousInstallation) {
    MemoryRegistry registry;
    try {
        readInstallRecord(registry, registry.root(), u"TEST");
        ADD_FAILURE() << "no failure";
    } catch (const SystemError& failure) {
        // The code is compared as well, since a bare check for SystemError would also accept an
        // unrelated registry failure.
        EXPECT_EQ(failure.code(), 2);
    }
    auto e = std::make_shared<XmlNode>(Text(u"e"));
    e->setAttribute(u"InstallDir", u"C:\\q");
    writeInstallRecord(registry, registry.root(), u"TEST", *e);

    EXPECT_EQ(registry.stringAt(u"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST\\Demo Version", u"InstallDir"),
              Text(u"C:\\q"));
    EXPECT_EQ(readInstallRecord(registry, registry.root(), u"TEST")->getAttribute(u"InstallDir"), Text(u"C:\\q"));
    // The group is part of the key path, so the record just written for TEST is invisible to the
    // empty group.
    EXPECT_THROW(readInstallRecord(registry, registry.root(), u""), SystemError);

    // Takes the product key together with the "Demo Version" key below it, but must stop short of
    // the vendor key, where the products of other groups live.
    deleteKeyTree(registry, registry.root(), productKeyPath(u"TEST"));
    EXPECT_FALSE(registry.exists(productKeyPath(u"TEST")));
    EXPECT_TRUE(registry.exists(u"Software\\Quenbrook"));
}

}  // namespace
}  // namespace kelvane::app
