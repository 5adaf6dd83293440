/*
 * Forwards each request of the portable browser-storage search to a platform helper and adds no
 * caching or error handling of its own. Both folder lookups pass the held token, so they resolve
 * for the same user. File reads carry the caller's byte limit into readBoundedFile, and whatever a
 * helper throws reaches the search unchanged.
 */
#include "data/browser_storage_win.h"

#include <shlobj.h>

#include "data/buffer.h"
#include "platform/files_win.h"
#include "platform/shell_win.h"

namespace kelvane {

std::optional<Text> WinStorageSystem::roamingAppDataFolder() {
    return platform::shellFolderPath(CSIDL_APPDATA, token_, 0);
}

std::optional<Text> WinStorageSystem::localAppDataFolder() {
    return platform::shellFolderPath(CSIDL_LOCAL_APPDATA, token_, 0);
}

std::vector<platform::FilePath> WinStorageSystem::listFiles(const platform::FilePath& directory) {
    return platform::listFiles(directory);
}

bool WinStorageSystem::exists(const platform::FilePath& path) {
    return platform::exists(path);
}

bool WinStorageSystem::isDirectory(const platform::FilePath& path) {
    return platform::isDirectory(path);
}

bool WinStorageSystem::isLink(const platform::FilePath& path) {
    return platform::isLink(path);
}

std::vector<uint8_t> WinStorageSystem::readFile(const platform::FilePath& file, int32_t maxBytes) {
    return readBoundedFile(file, maxBytes);
}

int64_t WinStorageSystem::currentTimeMillis() {
    return platform::currentTimeMillis();
}

}  // namespace kelvane
