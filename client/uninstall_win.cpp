#include "uninstall_win.h"

#include <windows.h>

#include "app/install_record.h"
#include "app/install_services_win.h"
#include "app/names.h"
#include "app/removal.h"
#include "app/uninstall_win.h"
#include "core/failure.h"
#include "core/log.h"
#include "data/buffer.h"
#include "data/texttable.h"
#include "log/config.h"
#include "log/config_win.h"
#include "platform/files_win.h"
#include "platform/system_win.h"
#include "platform/wide_win.h"
#include "support/strings.h"
#include "ui/message_box_codes.h"
#include "ui/messages_win.h"

namespace kelvane::app {

namespace {

namespace Box = ui::MessageBoxType;
namespace Answer = ui::MessageBoxResult;
constexpr uint32_t kIconInformation = MB_ICONINFORMATION;
constexpr char16_t kVendor[] = u"Quenbrook";

void info(const Text& text) {
    log(text, Level::Info, Text(u"uninst"));
}

// The context of the group's installation: the embedded table's texts in the user's
// language, its shortcut and extra names, and the group's default directory.
std::shared_ptr<InstallerContext> groupContext(InstallServices& services, TextView group, bool silent) {
    LumoBuffer buffer = services.textTableResource();
    TextTable table = readTextTable(buffer);
    table.settings.groupName = Text(group);
    auto context = std::make_shared<InstallerContext>();
    loadTextTable(*context, std::move(table), false, silent, services.textTableSystem());
    addClientUninstallTexts(context->texts, context->languageName);
    return context;
}

// The vendor's folder above the installation directory and the vendor's registry key
// are shared by the groups; they go only when the removal left them empty.
void removeEmptyVendorContainers(const std::optional<platform::FilePath>& directory) {
    if (directory) {
        std::optional<platform::FilePath> vendor = directory->parent();
        if (vendor && toLowerCase(vendor->name()) == toLowerCase(kVendor) && platform::list(*vendor).empty()) {
            try {
                platform::removeDirectory(vendor->text());
                info(u"Removed the empty folder " + vendor->text());
            } catch (const IoFailure& failure) {
                log(LogMessage(failure), u"When removing the folder " + vendor->text(), Level::Info, Text(u"uninst"));
            }
        }
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Quenbrook", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD subkeys = 1;
    DWORD values = 1;
    const LONG queried = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                          nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (queried == ERROR_SUCCESS && subkeys == 0 && values == 0 &&
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quenbrook") == ERROR_SUCCESS) {
        info(Text(u"Removed the empty key Software\\Quenbrook"));
    }
}

UninstallExitCode uninstall(WinInstallServices& services, TextView group, bool silent,
                            platform::OsHandle& runningMutex) {
    std::shared_ptr<InstallerContext> context;
    try {
        context = groupContext(services, group, silent);
    } catch (const IoFailure& failure) {
        logFailure(failure, Text(u"When reading the text table"), Level::Error);
        if (!silent) ui::messageBox(nullptr, failureText(failure), productName(group), MB_OK | MB_ICONERROR);
        return UninstallExitCode::Failed;
    } catch (const DataFailure& failure) {
        logFailure(failure, Text(u"When reading the text table"), Level::Error);
        if (!silent) ui::messageBox(nullptr, failureText(failure), productName(group), MB_OK | MB_ICONERROR);
        return UninstallExitCode::Failed;
    }
    info(u"Uninstalls " + productName(group) + u" on request of the client");
    if (!services.acquireInstallerMutex(group)) {
        services.showMessage(*context, LocalizedText::alreadyInstalling(group), Box::Ok, Answer::Ok);
        return UninstallExitCode::Refused;
    }
    // This process no longer counts as a running client: the probe sees only the others.
    runningMutex.reset();
    try {
        // This client's own exe is among the names (the build's launcher), moved aside
        // and deferred like any locked file.
        RemovalOutcome removal = removeInstallation(services, *context, RemovalPurpose::Uninstall);
        scheduleLeftovers(services, removal, {});
        removeEmptyVendorContainers(removal.directory);
        info(u"We are finished uninstalling; " + decimalText(static_cast<int64_t>(removal.scheduled.size())) +
             u" deletions wait for the next system start");
        services.showMessage(*context, uninstalledMessage(group, !removal.everythingRemoved()),
                             Box::Ok | kIconInformation, Answer::Ok);
        return UninstallExitCode::Removed;
    } catch (const OrdinaryFailure& failure) {
        logFailure(failure, Text(u"When uninstalling"), Level::Error);
        services.showMessage(*context, uninstallFailedMessage(group, failure.text()), Box::Ok | Box::IconError,
                             Answer::Ok);
        return UninstallExitCode::Failed;
    }
}

}  // namespace

UninstallExitCode uninstallWithClient(TextView group, bool silent, platform::OsHandle& runningMutex) {
    platform::initPlatform();
    const LogSwitches switches = readLogSwitches(platform::environmentVariable(u"QUENBROOK_LOG"), false);
    configure(switches.file, switches.console);
    writeStartupEntries();
    UninstallExitCode code = UninstallExitCode::Failed;
    {
        // Holds the installer mutex from its acquisition until the result has been shown.
        WinInstallServices services;
        code = uninstall(services, group, silent, runningMutex);
    }
    shutdown();
    return code;
}

}  // namespace kelvane::app
