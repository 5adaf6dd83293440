#include "data/texttable_win.h"

#include <windows.h>

#include <shlobj.h>

#include "platform/shell_win.h"

namespace kelvane {

uint16_t WinTextTableSystem::userDefaultLanguage() {
    return static_cast<uint16_t>(GetUserDefaultLangID());
}

std::optional<Text> WinTextTableSystem::appDataFolder() {
    return platform::shellFolderPath(CSIDL_APPDATA, token_, 0);
}

std::optional<Text> WinTextTableSystem::lowAppDataFolder() {
    return platform::knownFolderPath(platform::kLocalAppDataLow, platform::kKnownFolderCreate, token_);
}

}  // namespace kelvane
