// Browser storage discovery on the real system: the user's shell folders, the file
// system and the system clock.
#pragma once

#include <windows.h>

#include "data/browser_storage.h"

namespace kelvane {

// StorageSystem over Win32 for the user whose token is given (none: the current user).
// Folder lookups follow shellFolderPath (none when the shell cannot give the folder);
// a file is read whole with readBoundedFile.
class WinStorageSystem : public StorageSystem {
public:
    explicit WinStorageSystem(HANDLE token = nullptr) : token_(token) {}

    std::optional<Text> roamingAppDataFolder() override;
    std::optional<Text> localAppDataFolder() override;
    std::vector<platform::FilePath> listFiles(const platform::FilePath& directory) override;
    bool exists(const platform::FilePath& path) override;
    bool isDirectory(const platform::FilePath& path) override;
    bool isLink(const platform::FilePath& path) override;
    std::vector<uint8_t> readFile(const platform::FilePath& file, int32_t maxBytes) override;
    int64_t currentTimeMillis() override;

private:
    HANDLE token_;
};

}  // namespace kelvane
