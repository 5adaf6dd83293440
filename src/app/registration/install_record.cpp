#include "app/registration/install_record.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/registration/names.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "support/stable_sort.h"

namespace kelvane::app {

namespace {

constexpr uint32_t kWriteAccess =
    KeyAccess::QueryValue | KeyAccess::SetValue | KeyAccess::CreateSubKey | KeyAccess::EnumerateSubKeys;  // 15
constexpr uint32_t kReadAccess = KeyAccess::QueryValue | KeyAccess::EnumerateSubKeys;                     // 9
constexpr uint32_t kDeleteTreeAccess = KeyAccess::SetValue | KeyAccess::EnumerateSubKeys;                 // 10

// The number of a child-form name; only called for names that have the form.
uint64_t childNumber(TextView name) {
    uint64_t n = 0;
    for (char16_t c : name.substr(0, name.find(u' '))) {
        // Saturate: numbers beyond the range still sort after every real position.
        n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<uint64_t>(c - u'0');
    }
    return n;
}

}  // namespace

bool isAttributeValueName(TextView name) {
    return isValidXmlName(name);
}

bool isChildKeyName(TextView name) {
    size_t space = name.find(u' ');
    if (space == TextView::npos || space < 2) return false;
    for (char16_t c : name.substr(0, space)) {
        if (c < u'0' || c > u'9') return false;
    }
    return isValidXmlName(name.substr(space + 1));
}

Text childKeyName(size_t position, TextView name) {
    Text number = decimalText(static_cast<int64_t>(position));
    if (number.size() < 2) number.insert(0, 2 - number.size(), u'0');
    return number + u" " + Text(name);
}

void writeElementToKey(Registry& registry, RegistryKey& key, const XmlNode& element) {
    std::vector<Text> staleValues;
    for (const Text& name : registry.valueNames(key)) {
        if (isAttributeValueName(name) && !element.hasAttribute(name)) staleValues.push_back(name);
    }
    for (const Text& name : staleValues) registry.deleteValue(key, name);

    for (const auto& [name, value] : element.attributes()) registry.setString(key, name, value);

    std::set<Text> wanted;
    const auto& children = element.children();
    for (size_t i = 0; i < children.size(); ++i) wanted.insert(childKeyName(i, children[i]->name()));
    std::vector<Text> staleKeys;
    for (const Text& name : registry.subkeyNames(key)) {
        if (isChildKeyName(name) && wanted.count(name) == 0) staleKeys.push_back(name);
    }
    for (const Text& name : staleKeys) deleteChildKeyTree(registry, key, name);

    for (size_t i = 0; i < children.size(); ++i) {
        auto subkey = registry.createKey(key, childKeyName(i, children[i]->name()), kWriteAccess);
        writeElementToKey(registry, *subkey, *children[i]);
    }
}

XmlNodePtr readElementFromKey(Registry& registry, TextView name, RegistryKey& key) {
    auto element = std::make_shared<XmlNode>(Text(name));
    for (const Text& valueName : registry.valueNames(key)) {
        StoredValue value = registry.queryValue(key, valueName);
        if (value.type != kStringValueType) throw FormatError(Text(u"A registry entry did not have string type"));
        if (!isAttributeValueName(valueName)) continue;
        if (value.textAfterNul) {
            // Its text is not what the value holds: taken as a path it would name another
            // file than the one stored. The attribute counts as absent.
            log(u"Ignores the registry value " + valueName + u": it holds text after a NUL", Level::Warning,
                Text(LogGroup::Uninstall));
            continue;
        }
        element->setAttribute(valueName, std::move(value.text));
    }
    std::vector<std::pair<uint64_t, XmlNodePtr>> children;
    for (const Text& subkeyName : registry.subkeyNames(key)) {
        if (!isChildKeyName(subkeyName)) continue;
        auto subkey = registry.openKey(&key, subkeyName, kReadAccess);
        TextView childName = TextView(subkeyName).substr(subkeyName.find(u' ') + 1);
        children.emplace_back(childNumber(subkeyName), readElementFromKey(registry, childName, *subkey));
    }
    stableSort(children, [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& child : children) element->addChild(std::move(child.second));
    return element;
}

namespace {

// A registry link in a tree that is deleted leads to another key: the link goes,
// nothing below it is touched.
void noteLink(TextView path) {
    log(u"Deletes the registry link " + Text(path) + u" itself: the key it leads to stays", Level::Info,
        Text(LogGroup::Uninstall));
}

}  // namespace

void deleteChildKeyTree(Registry& registry, RegistryKey& parent, TextView name) {
    if (!isChildKeyName(name)) return;
    if (auto key = registry.openUnlessLink(parent, name, kDeleteTreeAccess)) {
        std::vector<Text> names = registry.subkeyNames(*key);
        for (const Text& child : names) deleteChildKeyTree(registry, *key, child);
    } else {
        noteLink(name);
    }
    registry.deleteKey(parent, name);
}

void deleteKeyTree(Registry& registry, RegistryKey& parent, TextView path) {
    if (auto key = registry.openUnlessLink(parent, path, kDeleteTreeAccess)) {
        std::vector<Text> names = registry.subkeyNames(*key);
        for (const Text& child : names) deleteKeyTree(registry, *key, child);
    } else {
        noteLink(path);
    }
    registry.deleteKey(parent, path);
}

void writeInstallRecord(Registry& registry, RegistryKey& root, TextView group, const XmlNode& element) {
    auto key = registry.createKey(root, installRecordKeyPath(group), kWriteAccess);
    writeElementToKey(registry, *key, element);
}

XmlNodePtr readInstallRecord(Registry& registry, RegistryKey& root, TextView group) {
    auto key = registry.openKey(&root, installRecordKeyPath(group), kReadAccess);
    return readElementFromKey(registry, u"e", *key);
}

XmlNodePtr readPreviousRecord(Registry& registry, RegistryKey& root, TextView group) {
    try {
        return readInstallRecord(registry, root, group);
    } catch (const IoFailure&) {
    } catch (const DataFailure&) {
    }
    return nullptr;
}

namespace {

// A folder the removal may clean: absolute on a drive (C:\x) or a network share
// (\\srv\share\x), with at least one folder below that root.
bool isRemovableDirectory(const platform::FilePath& path) {
    const Text& prefix = path.prefix();
    const std::vector<Text>& components = path.components();
    if (std::find(components.begin(), components.end(), Text(u"..")) != components.end()) return false;
    if (prefix.size() == 3 && prefix[1] == u':' && prefix[2] == u'\\') return !components.empty();
    if (prefix == u"\\\\") return components.size() >= 3;
    return false;
}

}  // namespace

std::optional<platform::FilePath> previousDirectory(const XmlNodePtr& record,
                                                    const std::optional<platform::FilePath>& fallback) {
    if (record) {
        std::optional<Text> previous = record->getAttribute(u"InstallDir");
        if (previous && !previous->empty()) {
            const platform::FilePath path(*previous);
            if (isRemovableDirectory(path)) return path;
            // A relative or root directory would clean wherever it points to.
            log(u"Ignores the installation directory " + *previous +
                    u" of the previous installation: it is not a folder below a drive or share",
                Level::Warning, LogGroup::Uninstall);
        }
    }
    return fallback;
}

}  // namespace kelvane::app
