#include "app/registration/names.h"

#include "core/log.h"

namespace kelvane::app {

namespace {

Text withGroup(std::u16string_view stem, TextView group) {
    Text out(stem);
    out += group;
    return out;
}

struct ComponentIds {
    const char16_t* group;
    const char16_t* classId;
    const char16_t* interfaceId;
    const char16_t* typeLibId;
};

// The identifiers come from the build settings (src/app/CMakeLists.txt).
constexpr ComponentIds kDefaultIds{u"", u"" KELVANE_CLSID_DEFAULT, u"" KELVANE_IID_DEFAULT, u"" KELVANE_LIBID_DEFAULT};
constexpr ComponentIds kGroupIds[] = {
    {u"INT", u"" KELVANE_CLSID_INT, u"" KELVANE_IID_INT, u"" KELVANE_LIBID_INT},
    {u"TEST", u"" KELVANE_CLSID_TEST, u"" KELVANE_IID_TEST, u"" KELVANE_LIBID_TEST},
    {u"HEAD", u"" KELVANE_CLSID_HEAD, u"" KELVANE_IID_HEAD, u"" KELVANE_LIBID_HEAD},
};

// The identifier set of a group; an unknown group is logged and gets the default set.
const ComponentIds& idsFor(TextView group) {
    if (group.empty()) return kDefaultIds;
    for (const ComponentIds& ids : kGroupIds) {
        if (group == ids.group) return ids;
    }
    log(Text(u"Unknown group: ") + Text(group), Level::Error, std::nullopt);
    return kDefaultIds;
}

}  // namespace

Text productName(TextView group) {
    return client::productName(group);
}
Text productKeyPath(TextView group) {
    return u"Software\\Quenbrook\\" + productName(group);
}
Text installRecordKeyPath(TextView group) {
    return productKeyPath(group) + u"\\Demo Version";
}
Text uninstallKeyPath() {
    return u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
}
Text pluginNameStem(TextView group) {
    return withGroup(u"quenbrookplugin", group);
}
Text mimeType(TextView group) {
    return u"application/x-quenbrookplugin" + Text(group) + u"-client";
}
Text protocolName(TextView group) {
    return withGroup(u"QUENBROOK", group);
}
Text pluginDllName(TextView group) {
    return withGroup(u"npquenbrook", group) + u".dll";
}
Text pluginXptName(TextView group) {
    return withGroup(u"npquenbrook", group) + u".xpt";
}
Text vendorWebHost() {
    return u"" KELVANE_VENDOR_WEB_HOST;
}
Text pluginKeyName(TextView group) {
    return u"@" + vendorWebHost() + u"/" + productName(group) + u",version=1.0";
}

std::vector<Text> groupsWithOwnIds() {
    std::vector<Text> groups;
    for (const ComponentIds& ids : kGroupIds) groups.emplace_back(ids.group);
    return groups;
}

Text classId(TextView group) {
    return idsFor(group).classId;
}
Text interfaceId(TextView group) {
    return idsFor(group).interfaceId;
}
Text typeLibId(TextView group) {
    return idsFor(group).typeLibId;
}
Text elevationPolicyId() {
    return u"" KELVANE_ELEVATION_POLICY_ID;
}
Text braced(TextView id) {
    return u"{" + Text(id) + u"}";
}

}  // namespace kelvane::app
