// Every name that the installer shares with the installed client, the registry and the
// other installers of its group, gathered in one place. g is the group name (the build
// channel): empty for the plain product, otherwise a suffix such as "INT" or "TEST"
// that is appended directly, without a space.
#pragma once

#include <vector>

#include "app/client/client_interface.h"
#include "core/text.h"

namespace kelvane::app {

// The exit codes are in app/startup/exit_code.h; the build's constants (program name, build
// number, platform name) in core/build_info.h.

// "Quenbrook Streaming Services" + g.
Text productName(TextView group);
// "Software\Quenbrook\" + productName(g).
Text productKeyPath(TextView group);
// productKeyPath(g) + "\Demo Version": where the installation record is kept.
Text installRecordKeyPath(TextView group);
// "Software\Microsoft\Windows\CurrentVersion\Uninstall".
Text uninstallKeyPath();
// "quenbrookplugin" + g.
Text pluginNameStem(TextView group);
// "application/x-quenbrookplugin" + g + "-client".
Text mimeType(TextView group);
// "QUENBROOK" + g.
Text protocolName(TextView group);
// "npquenbrook" + g + ".dll" and ".xpt".
Text pluginDllName(TextView group);
Text pluginXptName(TextView group);
// "@" + vendor domain + "/" + productName(g) + ",version=1.0".
Text pluginKeyName(TextView group);
// The vendor's web host (a build setting).
Text vendorWebHost();

// The names shared with the client (mutexes, window class, stop request, files,
// command-line words) are in app/client/client_interface.h.
inline Text installerMutexName(TextView group) {
    return client::installerMutexName(group);
}
inline constexpr char16_t kCustomIconName[] = u"custom.ico";
inline constexpr char16_t kCustomErrorIconName[] = u"custom-error.ico";

// The ActiveX control's identifiers for a group ("INT", "TEST", "HEAD", or the default
// for the empty group), upper-case 8-4-4-4-12 without braces. Any other group logs
// "Unknown group: " + g at ERROR and gives the default; each lookup logs separately.
Text classId(TextView group);
// The groups that have identifiers of their own: "INT", "TEST", "HEAD".
std::vector<Text> groupsWithOwnIds();
Text interfaceId(TextView group);
Text typeLibId(TextView group);
// The client's Internet Explorer elevation-policy identifier (a build setting).
Text elevationPolicyId();
// id between braces.
Text braced(TextView id);

}  // namespace kelvane::app
