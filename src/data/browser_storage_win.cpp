#include "data/browser_storage_win.h"

#include <shlobj.h>

#include <algorithm>
#include <limits>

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

std::vector<uint8_t> WinStorageSystem::readFile(const platform::FilePath& file) {
    // Read up to the length the directory gives; a length beyond what one buffer holds
    // is read as far as a buffer goes rather than wrapped to a negative limit.
    const int64_t length = platform::fileLength(file);
    const int64_t limit = std::clamp<int64_t>(length, 0, std::numeric_limits<int32_t>::max());
    return readFileBytes(file, static_cast<int32_t>(limit));
}

int64_t WinStorageSystem::currentTimeMillis() {
    return platform::currentTimeMillis();
}

}  // namespace kelvane
