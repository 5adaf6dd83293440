#include "app/removal/registration_removal.h"

#include "app/registration/names.h"
#include "app/registration/registration.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"

namespace kelvane::app {

Text elevationPolicyKeyPath() {
    return u"Software\\Microsoft\\Internet Explorer\\Low Rights\\ElevationPolicy\\" + braced(elevationPolicyId());
}

void removeElevationPolicy(Registry& registry, RegistryKey& root) {
    try {
        registry.deleteKey(root, elevationPolicyKeyPath());
    } catch (const IoFailure& failure) {
        log(u"When deleting elevation key: " + failure.text(), Level::Info, LogGroup::Uninstall);
    }
}

void removeRegistration(Registry& registry, const RegistrationRoots& roots, TextView group,
                        const std::optional<Text>& appData, const std::function<void(const Text& path)>& deleteFile) {
    log(Text(u"Uninstalls activex component."), Level::Info, LogGroup::Uninstall);
    removeComRegistration(registry, group, roots.root);
    removeComRegistration(registry, group, roots.machine);
    removePreApproval(registry, roots.machine, group);
    log(Text(u"Uninstalls netscape component."), Level::Info, LogGroup::Uninstall);
    removeBrowserPlugin(registry, group, roots.user, appData, deleteFile);
    log(Text(u"Uninstalls protocol."), Level::Info, LogGroup::Uninstall);
    removeUrlProtocol(registry, roots.root, group);
    log(Text(u"Uninstalls elevation keys."), Level::Info, LogGroup::Uninstall);
    removeElevationPolicy(registry, roots.root);
    log(Text(u"Uninstalls program from registration database."), Level::Info, LogGroup::Uninstall);
    try {
        removeProductKey(registry, roots.root, group);
    } catch (const IoFailure& failure) {
        log(u"When deleting our registration keys: " + failure.text(), Level::Info, LogGroup::Uninstall);
    }
    removeRunEntry(registry, roots.user, group);
    removeUninstallEntry(registry, roots.root, group);
}

}  // namespace kelvane::app
