#include "app/removal/removal_files_win.h"

#include <cstdint>
#include <optional>

#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "data/buffer.h"
#include "data/xml/xml_parser.h"
#include "platform/files_win.h"

namespace kelvane {

namespace {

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
    Text newTemporaryName(const Text& folder) override {
        std::optional<Text> name = platform::tempFileName(folder, Text(kTempPrefix));
        if (!name) throw IoFailure(u"No temporary name in " + folder);
        return *name;
    }
    void moveReplacing(const Text& from, const Text& to) override { platform::moveFile(from, to, kReplaceExisting); }
    void deleteAtRestart(const Text& path) override { platform::moveFile(path, std::nullopt, kDelayUntilReboot); }
    Text absolute(const Text& path) override { return platform::absoluteText(platform::FilePath(path)); }
    std::optional<FileTimes> times(const Text& path) override {
        const platform::FilePath file(path);
        const std::optional<int64_t> created = platform::creationTime(file);
        const std::optional<int64_t> written = platform::modifiedTime(file);
        if (!created || !written) return std::nullopt;
        return FileTimes{*created, *written};
    }
};

void skipOutside(const Text& name, const platform::FilePath& directory) {
    log(u"Skips the name " + name + u": it does not stay inside " + directory.text(), Level::Warning,
        LogGroup::Uninstall);
}

// The working-file rule, the fixed and extra names and the names of a module
// description or a content list mean files. A folder of such a name is not one: it
// cannot be deleted as a file, and moving it aside would put a folder (or a link to one)
// into the temporary folder or wrongly mark that folder as unusable.
void deleteFileUnlessFolder(DeferredDeletionList& list, const platform::FilePath& path) {
    if (platform::isDirectory(path)) {
        log(u"Leaves the folder " + path.text() + u": it is not a file", Level::Info, LogGroup::Uninstall);
        return;
    }
    deleteFileOrDefer(list, path.text());
}

// The first junction or symbolic link on the way from `directory` down to `path`, the
// path itself not included: what lies below a link is not the installation's, however
// it is named.
std::optional<platform::FilePath> linkOnTheWay(const platform::FilePath& directory, const platform::FilePath& path) {
    platform::FilePath step = directory;
    const std::vector<Text>& components = path.components();
    for (size_t i = directory.components().size(); i + 1 < components.size(); ++i) {
        step = step.withName(components[i]);
        if (platform::isLink(step)) return step;
    }
    return std::nullopt;
}

// Joins a name read from outside to the directory and deletes it when it stays inside
// and does not lead through a link.
void deleteInside(DeferredDeletionList& list, const platform::FilePath& directory, const Text& name) {
    std::optional<platform::FilePath> path = pathInside(directory, name);
    if (!path) {
        skipOutside(name, directory);
        return;
    }
    if (std::optional<platform::FilePath> link = linkOnTheWay(directory, *path)) {
        log(u"Skips the name " + name + u": it leads through the link " + link->text(), Level::Warning,
            LogGroup::Uninstall);
        return;
    }
    deleteFileUnlessFolder(list, *path);
}

void removeModule(DeferredDeletionList& list, const platform::FilePath& directory, const ModuleKey& key) {
    const Text keyText = key.text();
    const std::optional<platform::FilePath> description = pathInside(directory, keyText + u"-module.xml");
    if (!description) {
        skipOutside(keyText + u"-module.xml", directory);
        return;
    }
    std::vector<Text> names;
    try {
        names = moduleFileNames(*parseXmlBytes(readBoundedFile(*description, kMaxModuleDescriptionBytes)));
    } catch (const FormatError& failure) {
        log(failure, u"When parsing module.xml for module " + keyText + u": ", Level::Warning, LogGroup::Uninstall);
        return;
    } catch (const BufferUnderflow& failure) {
        log(failure, u"When parsing module.xml for module " + keyText + u": ", Level::Warning, LogGroup::Uninstall);
        return;
    } catch (const IoFailure& failure) {
        log(failure, u"When reading module.xml for module " + keyText + u": ", Level::Warning, LogGroup::Uninstall);
        return;
    }
    for (const Text& name : names) deleteInside(list, directory, keyText + u"-" + name);
    deleteFileOrDefer(list, description->text());
}

void removeProgram(DeferredDeletionList& list, const platform::FilePath& directory, const Text& name) {
    log(u"Tries to delete program in " + name, Level::Info, LogGroup::Uninstall);
    const platform::FilePath program = directory.withName(name);
    if (leaveIfLink(program)) return;
    const platform::FilePath content = program.withName(u"content.txt");
    std::vector<Text> files;
    try {
        files = contentFileNames(readFileBytes(content, static_cast<int32_t>(kMaxContentBytes)));
    } catch (const IoFailure& failure) {
        log(failure, u"Could not read " + content.text() + u": ", Level::Info, LogGroup::Uninstall);
    }
    for (const Text& file : files) deleteInside(list, program, file);
    deleteFileOrDefer(list, content.text());
    deleteDirectoryOrDefer(list, program.text());
}

}  // namespace

bool leaveIfLink(const platform::FilePath& path) {
    if (!platform::isLink(path)) return false;
    log(u"Leaves the link " + path.text() + u": what it leads to is not the installation's", Level::Info,
        LogGroup::Uninstall);
    return true;
}

bool deleteFileOrDefer(DeferredDeletionList& list, const Text& file) {
    return deleteFileOrDefer(list.files != nullptr ? *list.files : platformRemovalFiles(), list, file);
}

bool deleteDirectoryOrDefer(DeferredDeletionList& list, const Text& directory) {
    return deleteDirectoryOrDefer(list.files != nullptr ? *list.files : platformRemovalFiles(), list, directory);
}

DeferralResult scheduleDeferredDeletions(const DeferredDeletionList& list) {
    return scheduleDeferredDeletions(platformRemovalFiles(), list);
}

RemovalFiles& platformRemovalFiles() {
    static WinRemovalFiles files;
    return files;
}

void cleanInstallDirectory(const platform::FilePath& directory, DeferredDeletionList& list, TextView groupName,
                           const std::vector<Text>& extraNames) {
    log(u"Tries to uninstall from directory " + directory.text(), Level::Info, LogGroup::Uninstall);
    if (platform::exists(directory) && !platform::isDirectory(directory)) {
        log(u"Leaves " + directory.text() + u": it is not a directory", Level::Info, LogGroup::Uninstall);
        return;
    }
    // A folder that is a link leads to someone else's folder: it is shared too.
    const bool shared = !isProductFolder(directory, groupName) || platform::isLink(directory);
    if (shared)
        log(u"Removes only the product's own files from the shared folder " + directory.text(), Level::Info,
            LogGroup::Uninstall);
    const std::vector<Text> names = platform::list(directory);
    for (const ModuleKey& key : moduleKeysOf(names)) removeModule(list, directory, key);
    for (const Text& name : names) {
        if (!isProgramDirectoryName(name)) continue;
        if (shared) {
            // What its content list names may be another program's or the user's.
            log(u"Leaves the program folder " + directory.withName(name).text() + u": it lies in a shared folder",
                Level::Info, LogGroup::Uninstall);
        } else {
            removeProgram(list, directory, name);
        }
    }
    if (!shared) {
        for (const Text& name : names) {
            if (isWorkingFileName(name)) deleteFileUnlessFolder(list, directory.withName(name));
        }
    }
    for (const Text& name : shared ? productFileNames(groupName) : fixedFileNames(groupName)) {
        deleteFileUnlessFolder(list, directory.withName(name));
    }
    for (const Text& name : extraNames) deleteInside(list, directory, name);
    if (!shared) deleteDirectoryOrDefer(list, directory.text());
}

}  // namespace kelvane
