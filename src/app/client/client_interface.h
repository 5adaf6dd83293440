// What passes between the installer and the installed client: the named kernel objects
// and the window class that the client creates, the stop request, the files it reads
// and the words of its command line: one header that both sides include, so that the
// two cannot drift apart. Header-only and free of Win32. g is the group name, appended
// without a space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/copy_data_kind.h"

namespace kelvane::app::client {

using Name = std::u16string;
using NameView = std::u16string_view;

// The product name of group g: "Quenbrook Streaming Services" + g.
inline Name productName(NameView group) {
    return u"Quenbrook Streaming Services" + Name(group);
}
// Where the client keeps its own values: "Software\Quenbrook\" + productName(g) +
// "\Client" under HKEY_CURRENT_USER (removed with the product key).
inline Name clientStateKeyPath(NameView group) {
    return u"Software\\Quenbrook\\" + productName(group) + u"\\Client";
}

// Exists while any client of group g runs: "QuenbrookClientRunning" + g.
inline Name runningMutexName(NameView group) {
    return u"QuenbrookClientRunning" + Name(group);
}
// Held by each client process: "QuenbrookClientPid" + g, then its process id in decimal.
inline Name pidMutexPrefix(NameView group) {
    return u"QuenbrookClientPid" + Name(group);
}
// The window class of the client's main window: "QuenbrookClientMainWindow" + g.
inline Name mainWindowClass(NameView group) {
    return u"QuenbrookClientMainWindow" + Name(group);
}
// Exists while an installer or uninstaller of group g works: "QuenbrookClientUninstall" + g.
inline Name installerMutexName(NameView group) {
    return u"QuenbrookClientUninstall" + Name(group);
}

// The request that makes a client end is WM_COPYDATA of kind ui::CopyDataKind::Stop
// (ui/copy_data_kind.h), with no data.

// Files in the installation directory.
inline constexpr char16_t kEulaFileName[] = u"eula.rtf";
inline constexpr char16_t kLauncherSettingsFileName[] = u"lumolauncher-global.txt";

// The launcher settings text: U+FEFF, "group:" + g, CR LF (stored as UTF-8).
inline Name launcherSettingsText(NameView group) {
    return u"\uFEFFgroup:" + Name(group) + u"\r\n";
}

// The rule of the build for group names: letters and digits only (ASCII), possibly
// none (the plain product). A name of this form never climbs out of a folder, never
// names a drive or a stream and never adds a separator to a mutex or key name.
inline bool isGroupName(NameView group) {
    for (char16_t c : group) {
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        if (!letter && !(c >= u'0' && c <= u'9')) return false;
    }
    return true;
}

// The value of the first line of a launcher settings text that starts with "group:",
// none when no line does. A byte-order mark is skipped.
inline std::optional<Name> groupLineOfLauncherSettings(NameView text) {
    if (!text.empty() && text.front() == u'\uFEFF') text.remove_prefix(1);
    constexpr NameView kKey = u"group:";
    while (!text.empty()) {
        size_t end = text.find_first_of(u"\r\n");
        NameView line = text.substr(0, end);
        if (line.substr(0, kKey.size()) == kKey) return Name(line.substr(kKey.size()));
        if (end == NameView::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// The group named by a launcher settings text: the rest of its first line that starts
// with "group:"; the empty group when there is none.
inline Name groupFromLauncherSettings(NameView text) {
    return groupLineOfLauncherSettings(text).value_or(Name());
}

// Words of the client's command line, as the installer writes them.
inline constexpr char16_t kInvokedByInstaller[] = u" -inv:installer";
inline constexpr char16_t kLauncherWait[] = u" -launcherwait";
inline constexpr char16_t kInstallOnly[] = u" -installonly";
inline constexpr char16_t kAfterInstall[] = u" -afterinstall:";
inline constexpr char16_t kStartMenuArguments[] = u"-inv:startmenu";
inline constexpr char16_t kStartMenuUninstallArguments[] = u"-inv:startmenu -uninstall -launchrunonce:false";
inline constexpr char16_t kUninstallEntryArguments[] = u" -uninstall -launchrunonce:false";

}  // namespace kelvane::app::client
