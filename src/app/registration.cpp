#include "app/registration.h"

#include "app/install_record.h"
#include "app/names.h"
#include "app/registry_script.h"
#include "core/failure.h"
#include "core/log.h"
#include "support/strings.h"

namespace kelvane::app {

Text preApprovalKeyPath(TextView group) {
    return u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\PreApproved\\" + braced(classId(group));
}

Text runKeyPath() {
    return u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}

void writeUninstallEntry(Registry& registry, RegistryKey& root, TextView keyName, TextView displayName,
                         TextView launcherPath, const std::optional<Text>& iconPath) {
    auto key = registry.createKey(root, uninstallKeyPath() + u"\\" + Text(keyName),
                                  KeyAccess::SetValue | KeyAccess::CreateSubKey);
    registry.setString(*key, u"DisplayName", displayName);
    registry.setString(*key, u"UninstallString", quoteArgument(launcherPath) + client::kUninstallEntryArguments);
    if (iconPath) registry.setString(*key, u"DisplayIcon", *iconPath);
}

// The key's existence is the whole entry: no value is set, and the returned key is closed at once.
// Writing below HKEY_LOCAL_MACHINE usually needs administrator rights, so a refusal only costs the
// pre-approval and does not stop the caller.
void addPreApproval(Registry& registry, RegistryKey& machine, TextView group) {
    try {
        registry.createKey(machine, preApprovalKeyPath(group), KeyAccess::CreateSubKey);
    } catch (const IoFailure& failure) {
        log(u"When installing approved guid in local_macine: " + failure.text(), Level::Warning, std::nullopt);
    }
}

void removeComRegistration(Registry& registry, TextView group, RegistryKey& root) {
    removeScript(registry, comScript(group, std::nullopt, true), root);
}

void removeBrowserPlugin(Registry& registry, TextView group, RegistryKey& user, const std::optional<Text>& appData,
                         const std::function<void(const Text& path)>& deleteFile) {
    removeScript(registry, pluginScript(group, std::nullopt), user);
    // Without the application-data folder the file paths cannot be formed; the registry part is
    // already done by then.
    if (!appData) return;
    const Text plugins = *appData + u"\\Mozilla\\Plugins\\";
    deleteFile(plugins + pluginDllName(group));
    deleteFile(plugins + pluginXptName(group));
}

void removeUrlProtocol(Registry& registry, RegistryKey& root, TextView group) {
    removeScript(registry, protocolScript(group, std::nullopt), root);
}

void removePreApproval(Registry& registry, RegistryKey& machine, TextView group) {
    const Text path = preApprovalKeyPath(group);
    try {
        registry.deleteKey(machine, path);
    } catch (const IoFailure& failure) {
        log(u"When deleting key " + path + u": " + failure.text(), Level::Info, std::nullopt);
    }
}

void removeRunEntry(Registry& registry, RegistryKey& user, TextView group) {
    try {
        auto key = registry.openKey(&user, runKeyPath(), KeyAccess::SetValue);
        registry.deleteValue(*key, productName(group));
    } catch (const IoFailure& failure) {
        log(u"Could not delete startup entry: " + failure.text(), Level::Warning + 128, Text(u"LumoProto"));
    }
}

void removeUninstallEntry(Registry& registry, RegistryKey& root, TextView group) {
    try {
        auto key = registry.openKey(&root, uninstallKeyPath(), KeyAccess::Delete);
        registry.deleteKey(*key, productName(group));
    } catch (const IoFailure& failure) {
        log(u"When uninstalling uninstaller:" + failure.text(), Level::Warning, Text(u"uninst"));
    }
}

void removeProductKey(Registry& registry, RegistryKey& root, TextView group) {
    // The installation record is a subkey of the product key, and Registry::deleteKey refuses a
    // key that has subkeys, so the whole tree has to be deleted.
    deleteKeyTree(registry, root, productKeyPath(group));
}

}  // namespace kelvane::app
