#include "app/removal/removal_rules.h"

#include <algorithm>

#include "app/client/client_interface.h"
#include "core/failure.h"
#include "data/xml/attributes.h"
#include "support/strings.h"

namespace kelvane {

Text ModuleKey::text() const {
    return module + u"-" + version + u"-" + decimalText(index);
}

std::optional<ModuleKey> moduleKeyOf(TextView fileName) {
    // module, version, index and a rest: at least three dashes.
    std::vector<Text> parts = split(fileName, u'-', true);
    if (parts.size() < 4) return std::nullopt;
    const Text& index = parts[2];
    if (index.empty() || !std::all_of(index.begin(), index.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    int64_t value = 0;
    try {
        value = parseDecimalLong(index);
    } catch (const NumberFormatError&) {
        return std::nullopt;
    }
    if (value > INT32_MAX) return std::nullopt;
    return ModuleKey{toLowerCase(parts[0]), toUpperCase(parts[1]), static_cast<int32_t>(value)};
}

std::vector<ModuleKey> moduleKeysOf(const std::vector<Text>& names) {
    std::vector<ModuleKey> keys;
    for (const Text& name : names) {
        std::optional<ModuleKey> key = moduleKeyOf(name);
        if (key && std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(*key);
    }
    return keys;
}

std::vector<Text> moduleFileNames(const XmlNode& description) {
    std::vector<Text> names;
    for (const XmlNodePtr& file : description.childrenNamed(TextView(u"file"))) {
        if (booleanAttribute(*file, u"launcher3only", false)) continue;
        if (std::optional<Text> name = file->getAttribute(u"name")) names.push_back(*name);
    }
    return names;
}

std::vector<Text> contentFileNames(const std::vector<uint8_t>& bytes) {
    const size_t count = std::min(bytes.size(), kMaxContentBytes);
    const Text text = replaceAll(fromBytes(bytes.data(), 0, count), u"\r", u"");
    std::vector<Text> lines = split(text, u'\n', false);
    std::vector<Text> names;
    for (size_t i = 1; i < lines.size(); ++i) {
        names.push_back(split(lines[i], u',', true).front());
    }
    return names;
}

bool isProgramDirectoryName(TextView name) {
    return toUpperCase(name).starts_with(u"LUMOPROGRAM-");
}

bool isWorkingFileName(TextView name) {
    const Text lower = toLowerCase(name);
    return lower.starts_with(u"tmp-") || (lower.starts_with(u"eula") && name.ends_with(u".rtf")) ||
           (lower.starts_with(u"hs_err") && lower.ends_with(u".log")) ||
           (lower.starts_with(u"lum") && lower.ends_with(u".tmp"));
}

std::vector<Text> fixedFileNames(TextView groupName) {
    return {u"custom.ico",
            u"custom-error.ico",
            u"lumolauncher-global.txt",
            u"lumolauncher-local.txt",
            u"install.xml",
            u"clientinfo.dat",
            u"uninst.exe",
            u"QuenbrookClient" + Text(groupName) + u".exe",
            u"cache.xml"};
}

bool isProductFolder(const platform::FilePath& directory, TextView groupName) {
    const std::vector<Text>& components = directory.components();
    if (components.size() < 2) return false;
    return toLowerCase(components.back()) == toLowerCase(app::client::productName(groupName)) &&
           toLowerCase(components[components.size() - 2]) == u"quenbrook";
}

std::vector<Text> productFileNames(TextView groupName) {
    return {u"eula.rtf", u"lumolauncher-global.txt", u"lumolauncher-local.txt",
            u"QuenbrookClient" + Text(groupName) + u".exe"};
}

std::optional<platform::FilePath> pathInside(const platform::FilePath& directory, TextView name) {
    if (name.find(u"..") != TextView::npos) return std::nullopt;
    const platform::FilePath relative(name);
    if (!relative.prefix().empty() || relative.components().empty()) return std::nullopt;
    // Windows drops trailing dots and blanks of a path component: a component made of
    // nothing else would name the folder above it.
    for (const Text& component : relative.components()) {
        if (component.find_last_not_of(u". ") == Text::npos) return std::nullopt;
    }
    platform::FilePath joined = platform::FilePath::child(directory, name);
    const auto& outer = directory.components();
    const auto& inner = joined.components();
    if (joined.prefix() != directory.prefix() || inner.size() <= outer.size()) return std::nullopt;
    for (size_t i = 0; i < outer.size(); ++i) {
        if (toLowerCase(inner[i]) != toLowerCase(outer[i])) return std::nullopt;
    }
    return joined;
}

}  // namespace kelvane
