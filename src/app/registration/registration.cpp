#include "app/registration/registration.h"

#include "app/registration/install_record.h"
#include "app/registration/names.h"
#include "app/registration/registry_script.h"
#include "core/build_info.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "support/strings.h"

namespace kelvane::app {

Text preApprovalKeyPath(TextView group) {
    return u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\PreApproved\\" + braced(classId(group));
}

Text runKeyPath() {
    return u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}

void writeUninstallEntry(Registry& registry, RegistryKey& root, TextView keyName, TextView displayName,
                         TextView launcherPath, const std::optional<Text>& iconPath,
                         const UninstallEntryDetails& details) {
    auto key = registry.createKey(root, uninstallKeyPath() + u"\\" + Text(keyName),
                                  KeyAccess::SetValue | KeyAccess::CreateSubKey);
    const Text uninstall = quoteArgument(launcherPath) + client::kUninstallEntryArguments;
    registry.setString(*key, u"DisplayName", displayName);
    registry.setString(*key, u"UninstallString", uninstall);
    if (iconPath) registry.setString(*key, u"DisplayIcon", *iconPath);
    registry.setString(*key, u"Publisher", u"Quenbrook");
    registry.setString(*key, u"DisplayVersion", build::kVersionText);
    registry.setString(*key, u"InstallLocation", details.installLocation);
    registry.setDword(*key, u"EstimatedSize", details.estimatedSizeKiB);
    registry.setDword(*key, u"NoModify", 1);
    registry.setDword(*key, u"NoRepair", 1);
    registry.setString(*key, u"QuietUninstallString", uninstall + u" -silent");
}

void addPreApproval(Registry& registry, RegistryKey& machine, TextView group) {
    try {
        registry.createKey(machine, preApprovalKeyPath(group), KeyAccess::CreateSubKey);
    } catch (const IoFailure& failure) {
        log(u"When installing approved guid in local_macine: " + failure.text(), Level::Warning, std::nullopt);
    }
}

namespace {

// The braced type-library id of a COM script: the key it ENTERs right below "AppID".
Text applicationIdOf(const RegistryScript& script) {
    for (size_t i = 0; i + 1 < script.size(); ++i) {
        if (script[i].kind == ScriptToken::Kind::Enter && script[i].name == u"AppID" &&
            script[i + 1].kind == ScriptToken::Kind::Enter) {
            return script[i + 1].name;
        }
    }
    throw AssertionFailure(Text(u"COM script without an AppID entry"));
}

// The application entry has one name for every group: while its AppID names another
// group's type library, that group registered last and owns it, and it stays. Every
// other case is logged as the script walk logs an ENTER of "activex.DLL" below "AppID"
// and its LEAVE: the AppID key is opened again, and the delete reports a missing entry.
void removeApplicationEntry(Registry& registry, RegistryKey& root, const Text& applicationId) {
    const Text containerName = u"AppID";
    const Text name = u"activex.DLL";
    std::unique_ptr<RegistryKey> classes;
    try {
        classes = registry.openKey(&root, u"Software\\Classes", KeyAccess::Delete);
    } catch (const IoFailure&) {
        // Already logged by the walk; opening AppID below reports it again.
    }
    std::unique_ptr<RegistryKey> appIds;
    try {
        appIds = registry.openKey(classes.get(), containerName, KeyAccess::QueryValue | KeyAccess::Delete);
    } catch (const IoFailure& failure) {
        log(u"When opening " + containerName + u": " + failure.text(), Level::Info, LogGroup::Registry);
        return;
    }
    classes.reset();
    std::optional<StoredValue> owner;
    try {
        owner = registry.queryValue(*registry.openKey(appIds.get(), name, KeyAccess::QueryValue), u"AppID");
    } catch (const IoFailure&) {
        // No entry or no owner recorded: the entry is nobody else's, and deleting a
        // missing one is reported below.
    }
    if (owner && owner->type == kStringValueType && owner->text != applicationId) {
        log(u"Keeps " + name + u" of " + owner->text, Level::Info, LogGroup::Registry);
        return;
    }
    try {
        registry.deleteKey(*appIds, name);
    } catch (const IoFailure& failure) {
        log(u"When deleting " + name + u": " + failure.text(), Level::Info, LogGroup::Registry);
    }
}

}  // namespace

void removeComRegistration(Registry& registry, TextView group, RegistryKey& root) {
    const RegistryScript script = comScript(group, std::nullopt, false);
    removeScript(registry, script, root);
    removeApplicationEntry(registry, root, applicationIdOf(script));
}

void removeBrowserPlugin(Registry& registry, TextView group, RegistryKey& user, const std::optional<Text>& appData,
                         const std::function<void(const Text& path)>& deleteFile) {
    removeScript(registry, pluginScript(group, std::nullopt), user);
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
        log(u"Could not delete startup entry: " + failure.text(), Level::Warning + 128, LogGroup::StartupEntry);
    }
}

void removeUninstallEntry(Registry& registry, RegistryKey& root, TextView group) {
    try {
        auto key = registry.openKey(&root, uninstallKeyPath(), KeyAccess::Delete);
        registry.deleteKey(*key, productName(group));
    } catch (const IoFailure& failure) {
        log(u"When uninstalling uninstaller:" + failure.text(), Level::Warning, LogGroup::Uninstall);
    }
}

void removeProductKey(Registry& registry, RegistryKey& root, TextView group) {
    deleteKeyTree(registry, root, productKeyPath(group));
}

}  // namespace kelvane::app
