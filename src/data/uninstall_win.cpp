#include "data/uninstall_win.h"

#include <cstdint>
#include <optional>

#include "core/failure.h"
#include "core/log.h"
#include "data/buffer.h"
#include "data/xml/xml_parser.h"
#include "platform/files_win.h"

namespace kelvane {

namespace {

constexpr char16_t kGroup[] = u"uninst";
// Matches the "lum" ... ".tmp" pattern of isWorkingFileName, so a file left under such a name in a
// product folder is picked up as a working file.
constexpr char16_t kTempPrefix[] = u"lum";
constexpr uint32_t kReplaceExisting = 1;   // MOVEFILE_REPLACE_EXISTING
constexpr uint32_t kDelayUntilReboot = 4;  // MOVEFILE_DELAY_UNTIL_REBOOT

void info(const Text& text) {
    log(text, Level::Info, Text(kGroup));
}

void info(const Failure& failure, const Text& description) {
    log(failure, description, Level::Info, Text(kGroup));
}

Text absolute(const Text& path) {
    return platform::absoluteText(platform::FilePath(path));
}

// GetTempFileName leaves an empty file behind; after a failed move it is litter.
void discardPlaceholder(const std::optional<Text>& placeholder) {
    if (placeholder) platform::remove(platform::FilePath(*placeholder));
}

// Moves the file onto a new temporary name in `folder`; returns that name. On an
// IoFailure the placeholder is removed and `target` keeps the name for the log.
Text moveOntoTemporaryName(const Text& file, const std::optional<Text>& folder, std::optional<Text>& target) {
    target = platform::tempFileName(folder, Text(kTempPrefix));
    if (!target) throw IoFailure(u"No folder for a temporary name of " + file);
    try {
        platform::moveFile(file, *target, kReplaceExisting);
    } catch (const IoFailure&) {
        discardPlaceholder(target);
        throw;
    }
    return *target;
}

Text nameOrNull(const std::optional<Text>& name) {
    return name ? *name : Text(u"(null)");
}

void skipOutside(const Text& name, const platform::FilePath& directory) {
    log(u"Skips the name " + name + u": it does not stay inside " + directory.text(), Level::Warning, Text(kGroup));
}

// Joins a name read from outside to the directory and deletes it when it stays inside.
void deleteInside(DeferredDeletionList& list, const platform::FilePath& directory, const Text& name) {
    if (std::optional<platform::FilePath> path = pathInside(directory, name)) {
        deleteFileOrDefer(list, path->text());
    } else {
        skipOutside(name, directory);
    }
}

// The working-file rule and the fixed and extra names mean files. A folder of such a
// name is not one: it cannot be deleted as a file, and moving it aside would put a
// folder into the temporary folder or wrongly mark that folder as unusable.
void deleteFileUnlessFolder(DeferredDeletionList& list, const platform::FilePath& path) {
    if (platform::isDirectory(path)) {
        info(u"Leaves the folder " + path.text() + u": it is not a file");
        return;
    }
    deleteFileOrDefer(list, path.text());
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
        log(failure, u"When parsing module.xml for module " + keyText + u": ", Level::Warning, Text(kGroup));
        return;
    } catch (const BufferUnderflow& failure) {
        log(failure, u"When parsing module.xml for module " + keyText + u": ", Level::Warning, Text(kGroup));
        return;
    } catch (const IoFailure& failure) {
        log(failure, u"When reading module.xml for module " + keyText + u": ", Level::Warning, Text(kGroup));
        return;
    }
    for (const Text& name : names) deleteInside(list, directory, keyText + u"-" + name);
    deleteFileOrDefer(list, description->text());
}

void removeProgram(DeferredDeletionList& list, const platform::FilePath& directory, const Text& name) {
    info(u"Tries to delete program in " + name);
    const platform::FilePath program = directory.withName(name);
    const platform::FilePath content = program.withName(u"content.txt");
    std::vector<Text> files;
    try {
        files = contentFileNames(readFileBytes(content, static_cast<int32_t>(kMaxContentBytes)));
    } catch (const IoFailure& failure) {
        info(failure, u"Could not read " + content.text() + u": ");
    }
    for (const Text& file : files) deleteInside(list, program, file);
    deleteFileOrDefer(list, content.text());
    deleteDirectoryOrDefer(list, program.text());
}

}  // namespace

bool deleteFileOrDefer(DeferredDeletionList& list, const Text& file) {
    try {
        platform::deleteFile(file);
        log(u"Successfully deleted file " + file, Level::Info, std::nullopt);
        return true;
    } catch (const IoFailure& failure) {
        if (!platform::exists(platform::FilePath(file))) {
            info(u"File " + file + u" did not exists and can thus not be deleted");
            return true;
        }
        info(failure, u"When deleting file " + file + u": ");
    }
    if (!list.temporaryMoveFailed) {
        std::optional<Text> target;
        try {
            if (!list.temporaryFolder) list.temporaryFolder = platform::tempDirectory();
            moveOntoTemporaryName(file, list.temporaryFolder, target);
            info(u"Successfully moved " + file + u" into temporary folder in " + *target +
                 u"; will try to delete it when we exit");
            list.deferFile(absolute(*target));
            return true;
        } catch (const IoFailure& failure) {
            info(failure, u"When trying to move file into temporary folder " + nameOrNull(target) +
                              u"; we will not try it again");
            list.temporaryMoveFailed = true;
        }
    }
    std::optional<Text> target;
    try {
        moveOntoTemporaryName(file, platform::FilePath(file).parentText(), target);
        info(u"Successfully moved " + file + u" into temporary file " + *target +
             u" in current directory; will try to delete it when we exit");
        list.deferFile(absolute(*target));
    } catch (const IoFailure& failure) {
        info(failure, Text(u"When trying to rename file; we will try to delete it when we exit"));
        list.deferFile(absolute(file));
    }
    return false;
}

bool deleteDirectoryOrDefer(DeferredDeletionList& list, const Text& directory) {
    try {
        platform::removeDirectory(directory);
        info(u"Successfully deleted directory " + directory);
        return true;
    } catch (const IoFailure& failure) {
        if (!platform::exists(platform::FilePath(directory))) {
            info(u"Directory " + directory + u" did not exists and can thus not be deleted");
            return true;
        }
        if (!platform::isDirectory(platform::FilePath(directory))) {
            // A file where a directory was expected is not the product's directory.
            info(u"Leaves " + directory + u": it is not a directory");
            return true;
        }
        info(u"When trying to delete directory " + directory + u": " + failure.text() +
             u"; we will try to delete it when we exit");
    }
    list.deferDirectory(absolute(directory));
    return false;
}

void scheduleDeferredDeletions(const DeferredDeletionList& list) {
    for (const Text& entry : list.entries) {
        try {
            platform::moveFile(entry.substr(1), std::nullopt, kDelayUntilReboot);
        } catch (const IoFailure& failure) {
            info(failure, u"When scheduling deletion of " + entry + u": ");
        }
    }
}

void cleanInstallDirectory(const platform::FilePath& directory, DeferredDeletionList& list, TextView groupName,
                           const std::vector<Text>& extraNames) {
    info(u"Tries to uninstall from directory " + directory.text());
    if (platform::exists(directory) && !platform::isDirectory(directory)) {
        info(u"Leaves " + directory.text() + u": it is not a directory");
        return;
    }
    const bool shared = !isProductFolder(directory);
    if (shared) info(u"Removes only the product's own files from the shared folder " + directory.text());
    const std::vector<Text> names = platform::list(directory);
    for (const ModuleKey& key : moduleKeysOf(names)) removeModule(list, directory, key);
    for (const Text& name : names) {
        if (isProgramDirectoryName(name)) removeProgram(list, directory, name);
    }
    if (!shared) {
        for (const Text& name : names) {
            if (isWorkingFileName(name)) deleteFileUnlessFolder(list, directory.withName(name));
        }
    }
    for (const Text& name : shared ? productFileNames(groupName) : fixedFileNames(groupName)) {
        deleteFileUnlessFolder(list, directory.withName(name));
    }
    for (const Text& name : extraNames) {
        if (std::optional<platform::FilePath> path = pathInside(directory, name)) {
            deleteFileUnlessFolder(list, *path);
        } else {
            skipOutside(name, directory);
        }
    }
    if (!shared) deleteDirectoryOrDefer(list, directory.text());
}

}  // namespace kelvane
