#include "app/uninstall.h"

#include "app/names.h"
#include "app/registration.h"
#include "core/failure.h"
#include "core/log.h"

namespace kelvane::app {

namespace {

void info(const Text& text) {
    log(text, Level::Info, Text(u"uninst"));
}

}  // namespace

Text elevationPolicyKeyPath() {
    return u"Software\\Microsoft\\Internet Explorer\\Low Rights\\ElevationPolicy\\" + braced(elevationPolicyId());
}

void removeElevationPolicy(Registry& registry, RegistryKey& root) {
    try {
        registry.deleteKey(root, elevationPolicyKeyPath());
    } catch (const IoFailure& failure) {
        info(u"When deleting elevation key: " + failure.text());
    }
}

void removeRegistration(Registry& registry, const RegistrationRoots& roots, TextView group,
                        const std::optional<Text>& appData, const std::function<void(const Text& path)>& deleteFile) {
    info(Text(u"Uninstalls activex component."));
    removeComRegistration(registry, group, roots.root);
    removeComRegistration(registry, group, roots.machine);
    removePreApproval(registry, roots.machine, group);
    info(Text(u"Uninstalls netscape component."));
    removeBrowserPlugin(registry, group, roots.user, appData, deleteFile);
    info(Text(u"Uninstalls protocol."));
    removeUrlProtocol(registry, roots.root, group);
    info(Text(u"Uninstalls elevation keys."));
    removeElevationPolicy(registry, roots.root);
    info(Text(u"Uninstalls program from registration database."));
    try {
        removeProductKey(registry, roots.root, group);
    } catch (const IoFailure& failure) {
        info(u"When deleting our registration keys: " + failure.text());
    }
    removeRunEntry(registry, roots.user, group);
    removeUninstallEntry(registry, roots.root, group);
}

}  // namespace kelvane::app
