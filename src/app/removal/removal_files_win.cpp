/*
 * Gives a removal its file changes and its view of the disk through the platform layer: one class
 * makes the ladder's changes and answers its questions, the other feeds the planner with listings
 * and file contents. Neither keeps state, and each is handed out as one shared object. The free
 * functions choose the file operations, the list's own or the platform's, and pass them to the
 * overloads that take them explicitly. Cleaning a directory first makes a whole plan under a gate
 * and then carries it out against the list.
 */
#include "app/removal/removal_files_win.h"

#include <windows.h>

#include <cstdint>
#include <optional>

#include "app/removal/removal_executor_win.h"
#include "app/removal/removal_plan.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "data/buffer.h"
#include "platform/files_win.h"
#include "platform/handle_win.h"
#include "platform/wide_win.h"

namespace kelvane {

namespace {

// isRemovalTemporaryName in the gate recognises "lum", hexadecimal digits and ".tmp", so a prefix
// changed only here would give names that the gate refuses.
constexpr char16_t kTempPrefix[] = u"lum";
constexpr uint32_t kReplaceExisting = 1;   // MOVEFILE_REPLACE_EXISTING
constexpr uint32_t kDelayUntilReboot = 4;  // MOVEFILE_DELAY_UNTIL_REBOOT

class WinRemovalFiles : public RemovalFiles {
public:
    void deleteFile(const Text& path) override { platform::deleteFile(path); }
    void removeDirectory(const Text& path) override { platform::removeDirectory(path); }
    bool exists(const Text& path) override { return platform::exists(platform::FilePath(path)); }
    bool isDirectory(const Text& path) override { return platform::isDirectory(platform::FilePath(path)); }
    Text temporaryFolder() override { return platform::tempDirectory(); }
    // A missing name becomes an IoFailure, the same kind of failure as a refused change, so a
    // caller needs only one way of handling both.
    Text newTemporaryName(const Text& folder) override {
        std::optional<Text> name = platform::tempFileName(folder, Text(kTempPrefix));
        if (!name) throw IoFailure(u"No temporary name in " + folder);
        return *name;
    }
    void moveReplacing(const Text& from, const Text& to) override { platform::moveFile(from, to, kReplaceExisting); }
    // A delayed move without a target is a deletion at the next system start.
    void deleteAtRestart(const Text& path) override { platform::moveFile(path, std::nullopt, kDelayUntilReboot); }
    Text absolute(const Text& path) override { return platform::absoluteText(platform::FilePath(path)); }
    // Both times or none: when either cannot be read, no half-filled value reaches the caller.
    std::optional<FileTimes> times(const Text& path) override {
        const platform::FilePath file(path);
        const std::optional<int64_t> created = platform::creationTime(file);
        const std::optional<int64_t> written = platform::modifiedTime(file);
        if (!created || !written) return std::nullopt;
        return FileTimes{*created, *written};
    }
};

class WinRemovalReader : public app::RemovalReader {
public:
    bool exists(const platform::FilePath& path) override { return platform::exists(path); }
    bool isDirectory(const platform::FilePath& path) override { return platform::isDirectory(path); }
    bool isLink(const platform::FilePath& path) override { return platform::isLink(path); }
    // What the folder's search says of each name: a folder or not; nothing of a reparse
    // point (a link), whose attributes are asked by path, as the executor does.
    std::vector<app::ListedName> list(const platform::FilePath& folder) override {
        // Stays empty for a path that is not searched, for one whose search fails and for a folder
        // without entries; a caller cannot tell these apart from the result.
        std::vector<app::ListedName> names;
        // A NUL would end the text the system reads early.
        if (folder.components().empty() || folder.text().find(u'\0') != Text::npos) return names;
        WIN32_FIND_DATAW data;
        const platform::FindHandle find(FindFirstFileW(platform::wide(folder.text() + u"\\*").c_str(), &data));
        if (!find) return names;
        // The first entry came with the opening of the search, so the body runs before the first
        // step. The "continue" for "." and ".." jumps to the loop's condition and therefore still
        // advances.
        do {
            // The count stops at the array's size, so it stays inside cFileName even if no
            // terminator is found.
            size_t length = 0;
            while (length < MAX_PATH && data.cFileName[length] != 0) ++length;
            Text name = platform::fromWide(data.cFileName, length);
            if (name == u"." || name == u"..") continue;
            std::optional<bool> isFolder;
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            }
            names.push_back({std::move(name), isFolder});
        } while (FindNextFileW(find.get(), &data));
        return names;
    }
    // The bound is narrowed to int32_t, so it must not exceed 2147483647; the same holds for the
    // count of readStart.
    std::vector<uint8_t> readBounded(const platform::FilePath& file, size_t bound) override {
        return readBoundedFile(file, static_cast<int32_t>(bound));
    }
    std::vector<uint8_t> readStart(const platform::FilePath& file, size_t count) override {
        return readFileBytes(file, static_cast<int32_t>(count));
    }
};

}  // namespace

// The list's own operations come first, so that a caller can route the changes elsewhere, for
// example through a GatedRemovalFiles.
bool deleteFileOrDefer(DeferredDeletionList& list, const Text& file) {
    return deleteFileOrDefer(list.files != nullptr ? *list.files : platformRemovalFiles(), list, file);
}

bool deleteDirectoryOrDefer(DeferredDeletionList& list, const Text& directory) {
    return deleteDirectoryOrDefer(list.files != nullptr ? *list.files : platformRemovalFiles(), list, directory);
}

// Unlike the two functions above, this one uses the platform's operations whether or not the list
// names its own.
DeferralResult scheduleDeferredDeletions(const DeferredDeletionList& list) {
    return scheduleDeferredDeletions(platformRemovalFiles(), list);
}

RemovalFiles& platformRemovalFiles() {
    static WinRemovalFiles files;
    return files;
}

app::RemovalReader& platformRemovalReader() {
    static WinRemovalReader reader;
    return reader;
}

// The gate takes part in the planning only; the changes go to the chosen file operations. The plan
// is complete before the first change, so the listing is not read while its entries are being
// removed.
void cleanInstallDirectory(const platform::FilePath& directory, DeferredDeletionList& list, TextView groupName,
                           const std::vector<Text>& extraNames, const app::RemovalGate& gate) {
    const app::RemovalPlan plan =
        app::planDirectoryRemoval(platformRemovalReader(), gate, directory, groupName, extraNames);
    carryOut(plan, list.files != nullptr ? *list.files : platformRemovalFiles(), list);
}

void cleanInstallDirectory(const platform::FilePath& directory, DeferredDeletionList& list, TextView groupName,
                           const std::vector<Text>& extraNames) {
    // This gate knows just two places, the directory and the temporary folder, so a plan made with
    // it has no start-menu, desktop or plug-in place to draw on.
    app::RemovalGate gate(groupName, app::systemSpelling());
    gate.addInstallationFolder(directory, platform::isLink(directory), extraNames);
    gate.addTemporaryFolder(
        platform::FilePath(list.temporaryFolder ? *list.temporaryFolder : platform::tempDirectory()));
    cleanInstallDirectory(directory, list, groupName, extraNames, gate);
}

}  // namespace kelvane
