// Removing the registrations of a previous installation, in the order the uninstall
// runs them, with its log lines (INFO, group "uninst"). Every remover logs what it
// cannot remove and the removal goes on; nothing here raises an IoFailure.
#pragma once

#include <functional>
#include <optional>

#include "app/registration/registry.h"
#include "core/text.h"

namespace kelvane::app {

// "Software\Microsoft\Internet Explorer\Low Rights\ElevationPolicy\{" + the client's
// elevation-policy id + "}", below the user context's root.
Text elevationPolicyKeyPath();

// Deletes the client's elevation-policy key; an IoFailure is logged as
// "When deleting elevation key: " + failure.
void removeElevationPolicy(Registry& registry, RegistryKey& root);

// The keys a removal needs: root is the user context's root (HKEY_CURRENT_USER in
// practice), machine is HKEY_LOCAL_MACHINE, user the current user's HKEY_CURRENT_USER.
struct RegistrationRoots {
    RegistryKey& root;
    RegistryKey& machine;
    RegistryKey& user;
};

// The ActiveX control (below root, then below machine) and its pre-approval, the
// browser plug-in with its two files in appData\Mozilla\Plugins (deleteFile; none when
// appData is unknown), the URL protocol, the elevation policy, the product key with the
// installation record, the start-up entry and the uninstall entry of the group. Only
// keys and values that these layouts name are removed: the shared containers and
// everything foreign below them stay.
void removeRegistration(Registry& registry, const RegistrationRoots& roots, TextView group,
                        const std::optional<Text>& appData, const std::function<void(const Text& path)>& deleteFile);

}  // namespace kelvane::app
