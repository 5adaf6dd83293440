// The removal ladder's file operations over folders and files kept in memory, with the
// refusals Windows gives: a file that another program holds open without delete
// sharing (delete and every move fail with 32), a running exe or loaded DLL (delete
// fails with 5, a move works), a folder that is not empty (145), a folder that does not
// exist (3), and a standard account's refused deferral (5). Paths are compared as
// written.
//
// It is also the executor's system (removal_executor.h), with links and volumes: a
// link (`links`, its path → the folder it leads to) is followed by every operation on
// a path below it, as Windows follows a junction, and acted on itself when it is the
// path; a move between drives fails (17); a held folder cannot be renamed (32; see
// renameFolder, what another program would do), and `beforeChange` runs between the
// executor's checks and its change.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/removal/deletion_ladder.h"
#include "app/removal/removal_executor.h"
#include "app/removal/removal_plan.h"
#include "core/failure.h"

namespace kelvane::testing {

class MemoryRemovalFiles : public RemovalFiles, public app::ExecutorSystem {
public:
    std::map<Text, Text> links;          // link → the folder it leads to
    std::multiset<Text> heldFolders;     // folders the executor holds now
    std::function<void()> beforeChange;  // between the executor's checks and its change
    std::vector<Text> moved;             // the executor's moves, "from > to"

    std::set<Text> folders;
    std::map<Text, std::string> files;  // path → bytes
    std::set<Text> held;                // open elsewhere without delete sharing
    std::set<Text> running;             // a running image: cannot be deleted, can be moved
    bool refuseDeferral = false;        // a standard account
    Text temporary = u"C:\\T\\";
    std::vector<Text> deferred;        // what deleteAtRestart took, in order
    std::map<Text, FileTimes> stamps;  // the times of a file or folder (none: not known)

    void deleteFile(const Text& path) override {
        if (!files.count(path)) fail(path, 2);
        if (held.count(path)) fail(path, 32);
        if (running.count(path)) fail(path, 5);
        files.erase(path);
    }
    void removeDirectory(const Text& path) override {
        if (!folders.count(path)) fail(path, files.count(path) ? 267 : 2);
        if (!below(path).empty()) fail(path, 145);
        folders.erase(path);
    }
    bool exists(const Text& path) override { return files.count(path) || folders.count(path); }
    bool isDirectory(const Text& path) override { return folders.count(path) > 0; }
    Text temporaryFolder() override { return temporary; }
    Text newTemporaryName(const Text& folder) override {
        Text dir = folder;
        if (!dir.empty() && dir.back() == u'\\') dir.pop_back();
        if (!folders.count(dir)) fail(folder, 3);
        char name[16];
        std::snprintf(name, sizeof name, "lum%X.tmp", ++counter_);
        const Text path = dir + u"\\" + ascii(name);
        files[path] = "";
        return path;
    }
    void moveReplacing(const Text& from, const Text& to) override {
        if (!files.count(from)) fail(from, 2);
        if (held.count(from)) fail(from, 32);
        const Text parent = to.substr(0, to.rfind(u'\\'));
        if (!folders.count(parent)) fail(to, 3);
        files[to] = files[from];
        files.erase(from);
        if (running.erase(from)) running.insert(to);
    }
    void deleteAtRestart(const Text& path) override {
        if (refuseDeferral) fail(path, 5);
        deferred.push_back(path);
    }
    Text absolute(const Text& path) override { return path; }
    std::optional<FileTimes> times(const Text& path) override {
        const auto stamp = stamps.find(path);
        if (stamp == stamps.end() || !exists(path)) return std::nullopt;
        return stamp->second;
    }

    // --- the executor's system -----------------------------------------------------
    class FolderHold : public Hold {
    public:
        FolderHold(MemoryRemovalFiles& files, Text folder) : files_(files), folder_(std::move(folder)) {
            files_.heldFolders.insert(folder_);
        }
        ~FolderHold() override { files_.heldFolders.erase(files_.heldFolders.find(folder_)); }

    private:
        MemoryRemovalFiles& files_;
        Text folder_;
    };
    std::unique_ptr<Hold> hold(const platform::FilePath& folder) override {
        if (!links.count(folder.text()) && !folders.count(resolve(folder.text()))) fail(folder.text(), 3);
        return std::make_unique<FolderHold>(*this, folder.text());
    }
    bool isLink(const platform::FilePath& path) override { return links.count(resolveParent(path.text())) > 0; }
    bool isDirectory(const platform::FilePath& path) override { return folders.count(resolve(path.text())) > 0; }
    void deleteFile(const platform::FilePath& path) override {
        changing();
        const Text target = resolveParent(path.text());
        if (links.erase(target)) return;
        deleteFile(target);
    }
    void removeDirectory(const platform::FilePath& path) override {
        changing();
        if (heldFolders.count(path.text())) fail(path.text(), 32);  // as Windows refuses a held folder
        const Text target = resolveParent(path.text());
        if (links.erase(target)) return;
        removeDirectory(target);
    }
    void move(const platform::FilePath& from, const platform::FilePath& to, bool replace) override {
        changing();
        const Text source = resolveParent(from.text());
        const Text target = resolveParent(to.text());
        if (source.substr(0, 2) != target.substr(0, 2)) fail(to.text(), 17);
        if (!replace && exists(target)) fail(to.text(), 183);
        if (folders.count(source)) {
            for (const Text& held : heldFolders) {
                if (held == from.text() || held.rfind(from.text() + u"\\", 0) == 0) fail(from.text(), 32);
            }
        }
        moved.push_back(from.text() + u" > " + to.text());
        if (folders.count(source)) {
            renameFolder(source, target);
            return;
        }
        moveReplacing(source, target);
    }
    void makeDirectory(const platform::FilePath& path) override {
        changing();
        folders.insert(resolve(path.text()));
    }
    void deleteAtRestart(const platform::FilePath& path) override { deleteAtRestart(path.text()); }
    using RemovalFiles::deleteAtRestart;
    using RemovalFiles::deleteFile;
    using RemovalFiles::isDirectory;
    using RemovalFiles::removeDirectory;

    // Another program renames a folder (with all below it); refused while it is held.
    void renameFolder(const Text& from, const Text& to) {
        for (const Text& held : heldFolders) {
            if (held == from || held.rfind(from + u"\\", 0) == 0) fail(from, 32);
        }
        std::map<Text, std::string> movedFiles;
        for (auto it = files.begin(); it != files.end();) {
            if (it->first.rfind(from + u"\\", 0) == 0) {
                movedFiles[to + it->first.substr(from.size())] = it->second;
                it = files.erase(it);
            } else {
                ++it;
            }
        }
        files.insert(movedFiles.begin(), movedFiles.end());
        std::set<Text> movedFolders;
        for (auto it = folders.begin(); it != folders.end();) {
            if (*it == from || it->rfind(from + u"\\", 0) == 0) {
                movedFolders.insert(to + it->substr(from.size()));
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
        folders.insert(movedFolders.begin(), movedFolders.end());
    }

    // The path with every link on the way followed (the path itself included).
    Text resolve(const Text& path) const {
        Text result;
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find(u'\\', start);
            if (end == Text::npos) end = path.size();
            result += (start == 0 ? Text() : Text(u"\\")) + path.substr(start, end - start);
            if (auto link = links.find(result); link != links.end()) result = link->second;
            start = end + 1;
        }
        return result;
    }
    // The path with the links on the way to its parent followed, the name as it is.
    Text resolveParent(const Text& path) const {
        const size_t slash = path.rfind(u'\\');
        if (slash == Text::npos) return path;
        return resolve(path.substr(0, slash)) + path.substr(slash);
    }

    // The paths directly or deeper below `folder`.
    std::vector<Text> below(const Text& folder) const {
        std::vector<Text> out;
        for (const auto& [path, bytes] : files)
            if (path.rfind(folder + u"\\", 0) == 0) out.push_back(path);
        for (const Text& path : folders)
            if (path.rfind(folder + u"\\", 0) == 0) out.push_back(path);
        for (const auto& [path, target] : links)
            if (path.rfind(folder + u"\\", 0) == 0) out.push_back(path);
        return out;
    }

private:
    void changing() {
        if (beforeChange) {
            auto hook = std::move(beforeChange);
            beforeChange = nullptr;
            hook();
        }
    }
    [[noreturn]] static void fail(const Text& path, int32_t code) {
        throw SystemError(path, code, Text(u"refused"), u"[" + decimalText(code) + u"] refused");
    }
    unsigned counter_ = 0x1A2A;
};

// What the removal's planners read (removal_plan.h) of the same folders, files and links:
// a folder lists the names directly in it (links among them), sorted.
class MemoryRemovalReader : public app::RemovalReader {
public:
    explicit MemoryRemovalReader(const MemoryRemovalFiles& files) : files_(files) {}

    bool exists(const platform::FilePath& path) override {
        const Text resolved = files_.resolve(path.text());
        return files_.files.count(resolved) || files_.folders.count(resolved) || isLink(path);
    }
    bool isDirectory(const platform::FilePath& path) override {
        return files_.folders.count(files_.resolve(path.text())) > 0;
    }
    bool isLink(const platform::FilePath& path) override {
        return files_.links.count(files_.resolveParent(path.text())) > 0;
    }
    std::vector<app::ListedName> list(const platform::FilePath& folder) override {
        const Text resolved = files_.resolve(folder.text()) + u"\\";
        std::set<Text> names;
        const auto add = [&](const Text& path) {
            if (path.rfind(resolved, 0) == 0 && path.find(u'\\', resolved.size()) == Text::npos)
                names.insert(path.substr(resolved.size()));
        };
        for (const auto& [path, bytes] : files_.files) add(path);
        for (const Text& path : files_.folders) add(path);
        for (const auto& [link, target] : files_.links) add(link);
        std::vector<app::ListedName> listed;
        for (const Text& name : names) {
            const platform::FilePath path = folder.withName(name);
            // As a listing of Windows: a link is not said to be a folder or a file.
            listed.push_back({name, isLink(path) ? std::nullopt : std::optional<bool>(isDirectory(path))});
        }
        return listed;
    }
    std::vector<uint8_t> readBounded(const platform::FilePath& file, size_t bound) override {
        const std::string& bytes = bytesOf(file);
        if (bytes.size() > bound) throw IoFailure(file.text() + u": holds more than " + decimalText(int64_t(bound)));
        return {bytes.begin(), bytes.end()};
    }
    std::vector<uint8_t> readStart(const platform::FilePath& file, size_t count) override {
        const std::string& bytes = bytesOf(file);
        return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size()))};
    }

private:
    const std::string& bytesOf(const platform::FilePath& file) const {
        const auto found = files_.files.find(files_.resolve(file.text()));
        if (found == files_.files.end()) throw IoFailure(file.text() + u": not found");
        return found->second;
    }
    const MemoryRemovalFiles& files_;
};

}  // namespace kelvane::testing
