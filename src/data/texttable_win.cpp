#include "data/texttable_win.h"

#include <windows.h>

#include <shlobj.h>

#include "platform/shell_win.h"

namespace kelvane {

namespace {

// FOLDERID_LocalAppDataLow.
constexpr GUID kLocalAppDataLow = {0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}};

}  // namespace

uint16_t WinTextTableSystem::userDefaultLanguage() {
    return static_cast<uint16_t>(GetUserDefaultLangID());
}

std::optional<Text> WinTextTableSystem::appDataFolder() {
    return platform::shellFolderPath(CSIDL_APPDATA, token_, 0);
}

std::optional<Text> WinTextTableSystem::lowAppDataFolder() {
    return platform::knownFolderPath(kLocalAppDataLow, platform::kKnownFolderCreate, token_);
}

}  // namespace kelvane
