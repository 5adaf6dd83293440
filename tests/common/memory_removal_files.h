// The removal ladder's file operations over folders and files kept in memory, with the
// refusals Windows gives: a file that another program holds open without delete
// sharing (delete and every move fail with 32), a running exe or loaded DLL (delete
// fails with 5, a move works), a folder that is not empty (145), a folder that does not
// exist (3), and a standard account's refused deferral (5). Paths are compared as
// written.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/removal/deletion_ladder.h"
#include "core/failure.h"

namespace kelvane::testing {

class MemoryRemovalFiles : public RemovalFiles {
public:
    std::set<Text> folders;
    std::map<Text, std::string> files;  // path → bytes
    std::set<Text> held;                // open elsewhere without delete sharing
    std::set<Text> running;             // a running image: cannot be deleted, can be moved
    bool refuseDeferral = false;        // a standard account
    Text temporary = u"C:\\T\\";
    std::vector<Text> deferred;  // what deleteAtRestart took, in order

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

    // The paths directly or deeper below `folder`.
    std::vector<Text> below(const Text& folder) const {
        std::vector<Text> out;
        for (const auto& [path, bytes] : files)
            if (path.rfind(folder + u"\\", 0) == 0) out.push_back(path);
        for (const Text& path : folders)
            if (path.rfind(folder + u"\\", 0) == 0) out.push_back(path);
        return out;
    }

private:
    [[noreturn]] static void fail(const Text& path, int32_t code) {
        throw SystemError(path, code, Text(u"refused"), u"[" + decimalText(code) + u"] refused");
    }
    unsigned counter_ = 0x1A2A;
};

}  // namespace kelvane::testing
