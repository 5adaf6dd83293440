// Fakes of what the install sequence asks of the system: a file system that keeps its
// folders and files in memory, and services that answer message boxes from a script,
// hold a pretend installer mutex and record, in order, what the sequence did.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/install/install_services.h"
#include "app/removal/set_aside_failure.h"
#include "core/failure.h"
#include "data/compressed_package.h"
#include "elevation_fakes.h"
#include "memory_registry.h"
#include "memory_storage.h"

namespace kelvane::testing {

// Plays the system's side of an install in memory, with public members that a test sets before the
// run and reads after it. The services hand out references to their own file system, registry and
// storage, and short-lived helpers such as the shortcut writer keep a reference back to the
// services object, so that object must outlive what it hands out. Failures are injected by last
// name, with an optional count that runs down, so a test can let a retry succeed. An attempt is
// logged before its outcome is decided, so the logs also show what was refused.
inline std::string str(TextView t) {
    return narrow(t);
}

// Folders and files by their path text. `bases` exist from the start (and with them
// every folder above them); what the sequence makes is kept apart, so that a test sees
// what is left after a rollback.
class FakeFiles : public PackageFileSystem, public app::JournalFileSystem {
public:
    std::set<std::string> bases;
    std::set<std::string> folders;             // made by the run
    std::map<std::string, std::string> files;  // written by the run
    std::set<std::string> failingNames;        // writes (or folders) with this last name fail
    std::map<std::string, int> failuresLeft;   // ... this many times (absent: always)
    std::vector<std::string> removed;

    // The failure is decided before the map is touched, so a refused write leaves the earlier
    // content of the path as it was.
    void writeFile(const platform::FilePath& path, const uint8_t* data, size_t size) override {
        if (fails(path)) {
            throw FileOpenError(path.text(), 32, Text(u"The process cannot access the file"),
                                u"[32] The process cannot access the file");
        }
        files[str(path.text())] = std::string(reinterpret_cast<const char*>(data), size);
    }
    void writeFileFrom(const platform::FilePath& path,
                       const std::function<void(const ByteSink& write)>& content) override {
        if (fails(path)) {
            throw FileOpenError(path.text(), 32, Text(u"The process cannot access the file"),
                                u"[32] The process cannot access the file");
        }
        // The entry is made and emptied before `content` runs. If `content` throws halfway, the
        // part written so far stays in `files`, as a broken-off file would on a disk, and a
        // rollback has something to remove.
        std::string& file = files[str(path.text())];
        file.clear();
        content([&](const uint8_t* bytes, size_t count) { file.append(reinterpret_cast<const char*>(bytes), count); });
    }
    // The time itself is dropped; the answer only tells whether there is something at the path to
    // stamp.
    bool setModifiedTime(const platform::FilePath& path, int64_t) override { return exists(path); }

    bool exists(const platform::FilePath& path) override {
        const std::string p = str(path.text());
        if (files.count(p) || folders.count(p)) return true;
        for (const std::string& base : bases) {
            if (base == p || base.rfind(p + "\\", 0) == 0 || (p.ends_with("\\") && base.rfind(p, 0) == 0)) return true;
        }
        return false;
    }
    // What exists and is not a written file counts as a folder, which covers the bases and the
    // folders above them.
    bool isDirectory(const platform::FilePath& path) override { return exists(path) && !files.count(str(path.text())); }
    // The folder above is not checked, and making a folder twice succeeds without a second entry.
    // A refusal is a false result here, not an exception as in the writes.
    bool makeDirectory(const platform::FilePath& path) override {
        if (fails(path)) return false;
        folders.insert(str(path.text()));
        return true;
    }
    bool copyFile(const platform::FilePath& from, const platform::FilePath& to) override {
        const auto found = files.find(str(from.text()));
        // The source is looked up first, so a copy without a source does not use up one of the
        // target's counted failures.
        if (found == files.end() || fails(to)) return false;
        files[str(to.text())] = found->second;
        return true;
    }
    bool remove(const platform::FilePath& path) override {
        const std::string p = str(path.text());
        // Noted before the outcome is known, so `removed` lists attempts, including those that
        // return false. A base is such a case: it is in neither map, so it cannot be taken away.
        removed.push_back(p);
        if (files.erase(p)) return true;
        for (const auto& [file, bytes] : files) {
            // The added separator keeps neighbours apart: "C:\d\app2\x" does not hold back the
            // folder "C:\d\app".
            if (file.rfind(p + "\\", 0) == 0) return false;  // a folder that is not empty stays
        }
        return folders.erase(p) > 0;
    }

private:
    // Asking has a side effect, so an operation must ask just once. With a count of 2 for "a.dll",
    // the first two calls return true and lower it to 0, and the third returns false. The count
    // belongs to the last name, so files of the same name in different folders share it.
    bool fails(const platform::FilePath& path) {
        const std::string name = str(path.name());
        if (!failingNames.count(name)) return false;
        auto left = failuresLeft.find(name);
        if (left == failuresLeft.end()) return true;
        if (left->second == 0) return false;
        --left->second;
        return true;
    }
};

// A registry that can refuse to create the installation record's key.
class RecordRefusingRegistry : public MemoryRegistry {
public:
    bool refuseRecord = false;
    std::unique_ptr<app::RegistryKey> createKey(app::RegistryKey& parent, TextView path, uint32_t access) override {
        // Only the path of this call is searched, not that of `parent`. The exception comes before
        // the base class runs, so no key on the way is created.
        if (refuseRecord && Text(path).find(u"Demo Version") != Text::npos) {
            throw SystemError(Text(path), 5, Text(u"Access is denied."), u"[5] Access is denied.");
        }
        return MemoryRegistry::createKey(parent, path, access);
    }
};

// The fake system clock (milliseconds since 1970).
inline constexpr int64_t kFakeNow = 1797500820123;

// Scripted state comes first, then what the run leaves behind. `calls` is shared by the services,
// the shortcut writer and the set-aside parts, so a test can compare the order of steps across all
// of them.
class FakeServices : public app::InstallServices {
public:
    FakeTokenFacts tokens;  // not elevated: no relaunch
    FakeRelaunch relaunch;
    app::TokenFacts& tokenFacts() override { return tokens; }
    app::RelaunchSystem& relaunchSystem() override { return relaunch; }

    std::vector<uint8_t> textTable;
    std::vector<uint8_t> package;
    bool packageCompressed = false;  // `package` holds the compressed form (data/compressed_package.h)
    std::optional<Text> appData = Text(u"C:\\Users\\u\\AppData\\Roaming");
    std::optional<Text> programs = Text(u"C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
    int programsMissing = 0;                      // calls of programsFolder that find none (-1: all)
    std::map<Text, std::deque<int32_t>> answers;  // text key → the answers of its boxes, in order
    bool licenceAccepted = true;
    bool mutexHeldElsewhere = false;
    std::set<std::string> failingShortcuts;  // file names of links whose save fails
    // Without an entry here a failing link fails at every save; with a count of N only the first N
    // saves fail.
    std::map<std::string, int> shortcutFailuresLeft;
    bool startMenuIsLink = false;  // the shortcuts' folder is refused as a link
    std::vector<Text> leftovers;   // what the removal cannot take away now ("f"/"d" + path)
    int setAsideParts = 0;         // parts the removal of a reinstall sets aside (put back as "put back N")
    std::optional<std::string> setAsideStopsAt;  // the path after those parts that cannot be set aside
    std::vector<Text> backupLeftovers;           // what deleting the backup leaves locked
    bool refusesDeferral = false;                // a standard account: the system defers nothing
    bool clientFails = false;
    std::optional<Text> clientFailureText = Text(u"The system cannot find the file specified.");

    FakeFiles files;
    RecordRefusingRegistry registryFake;
    MemoryStorage storage{kFakeNow};
    // False at the end of a run that took the mutex means that it was released.
    bool mutexHeld = false;
    std::vector<std::string> calls;     // what the sequence did, in order
    std::vector<std::string> messages;  // "TextKey {parameters} type/silent" of every box
    // Keyed by file name, so a later save of the same name replaces the earlier one. Removing the
    // file through `files` does not touch this map: it tells what was saved, not what is left.
    std::map<std::string, app::ShortcutLink> links;

    LumoBuffer textTableResource() override { return view(textTable); }
    std::unique_ptr<PackageReader> packageResource() override {
        calls.push_back("package resource");
        if (packageCompressed) {
            return std::make_unique<CompressedPackageReader>(std::make_unique<MemoryCompressedInput>(package));
        }
        return std::make_unique<StoredPackageReader>(std::make_unique<LumoBuffer>(view(package)));
    }
    StorageSystem& browserStorage() override { return storage; }
    TextTableSystem& textTableSystem() override {
        // Copied at every call, because the nested struct has no access to the outer object's
        // members. A test may therefore change `appData` up to the moment the sequence asks.
        textTableSystem_.appData = appData;
        return textTableSystem_;
    }
    int32_t showMessage(const InstallerContext& context, const LocalizedText& message, uint32_t type,
                        int32_t silentAnswer) override {
        messages.push_back(str(message.textForm()) + " " + std::to_string(type) + "/" + std::to_string(silentAnswer));
        calls.push_back("message " + str(message.key()));
        auto scripted = answers.find(message.key());
        // A silent run does not use up the script. For a box scripted with Retry and then Ignore,
        // the first showing returns Retry, the second Ignore, and a third finds the queue empty
        // and gets the silent answer.
        if (context.silent || scripted == answers.end() || scripted->second.empty()) return silentAnswer;
        const int32_t answer = scripted->second.front();
        scripted->second.pop_front();
        return answer;
    }
    bool showLicence(const EulaInfo& licence) override {
        calls.push_back("licence dialog " + str(licence.id));
        return licenceAccepted;
    }
    bool showKoreanNotice(const Text&) override {
        calls.push_back("korean notice");
        return false;
    }
    void openSilverlightPage() override { calls.push_back("silverlight page"); }
    bool acquireInstallerMutex(TextView group) override {
        calls.push_back("take mutex " + str(group));
        // The result is stored as well as returned, so a refused attempt leaves `mutexHeld` false.
        mutexHeld = !mutexHeldElsewhere;
        return mutexHeld;
    }
    void releaseInstallerMutex() override {
        calls.push_back("release mutex");
        mutexHeld = false;
    }
    void stopRunningClient(TextView group) override { calls.push_back("stop client " + str(group)); }
    // The long forms the system would give (8.3 spelling -> long spelling).
    std::map<Text, Text> longForms;
    platform::FilePath longForm(const platform::FilePath& path) override {
        for (const auto& [shortForm, longPath] : longForms) {
            // Only a path equal to a listed short form is changed; a path below such a folder
            // comes back as it was given.
            if (platform::FilePath(shortForm) == path) return platform::FilePath(longPath);
        }
        return path;
    }
    // Nothing is taken out of `files` or the registry. The call is logged and the test's own list
    // of leftovers is returned.
    DeferredDeletionList deleteInstallation(const InstallerContext& context,
                                            const std::optional<platform::FilePath>& directory) override {
        calls.push_back("remove " + str(context.groupName) + " from " +
                        (directory ? str(directory->text()) : "(none)"));
        DeferredDeletionList list;
        list.entries = leftovers;
        return list;
    }
    DeferredDeletionList setAsideInstallation(const InstallerContext& context,
                                              const std::optional<platform::FilePath>& directory,
                                              app::UndoJournal& journal) override {
        calls.push_back("set aside " + str(context.groupName) + " from " +
                        (directory ? str(directory->text()) : "(none)"));
        // The parts enter the journal before the possible failure below. With 2 parts and a stop
        // path, the journal already holds parts 1 and 2 when the exception leaves, so a rollback
        // can put them back.
        for (int i = 1; i <= setAsideParts; ++i) journal.recordSetAside(std::make_shared<Part>(*this, i));
        if (setAsideStopsAt) throw app::SetAsideFailure(ascii(*setAsideStopsAt), Text(u"Access is denied."));
        DeferredDeletionList list;
        list.entries = leftovers;
        return list;
    }
    DeferredDeletionList finishSetAside(bool putBack) override {
        calls.push_back(putBack ? "backup emptied" : "backup deleted");
        DeferredDeletionList list;
        // Leftovers belong to deleting the backup only; after putting back, the list is empty.
        if (!putBack) list.entries = backupLeftovers;
        return list;
    }
    void recoverSetAside(const InstallerContext& context, const std::vector<platform::FilePath>&,
                         bool putBack) override {
        calls.push_back((putBack ? "recover backup " : "delete earlier backup ") + str(context.groupName));
    }
    DeferralResult scheduleDeletions(const DeferredDeletionList& list) override {
        DeferralResult result;
        for (const Text& entry : list.entries) {
            // Logged for refused entries too. The log shows what was asked for, while the result
            // holds each entry in exactly one of its two lists.
            calls.push_back("schedule " + str(entry));
            (refusesDeferral ? result.refused : result.scheduled).push_back(entry);
        }
        return result;
    }
    // Shares one object with `journalFiles`, so what the journal removes is what the package
    // writing made, and both draw on the same failure counts.
    PackageFileSystem& packageFiles() override { return files; }
    app::JournalFileSystem& journalFiles() override { return files; }
    app::Registry& registry() override { return registryFake; }
    app::RegistryKey& userRoot() override { return registryFake.root(); }
    std::optional<Text> localAppData = Text(u"C:\\Users\\u\\AppData\\Local");
    std::optional<Text> localAppDataFolder() override { return localAppData; }
    std::optional<Text> programsFolder() override {
        calls.push_back("programs folder");
        if (programsMissing != 0) {
            // A value of 2 gives two empty answers and then `programs`. A negative value is never
            // counted down, so it stays empty for good.
            if (programsMissing > 0) --programsMissing;
            return std::nullopt;
        }
        return programs;
    }
    std::unique_ptr<app::ShortcutWriter> shortcutWriter() override { return std::make_unique<Writer>(*this); }
    platform::SystemHandle startClient(const Text& commandLine) override {
        calls.push_back("start client " + str(commandLine));
        if (clientFails) {
            // The message depends on whether the system has a text for the code: "[2] The system
            // cannot find the file specified." with one, "Error 2" without.
            throw SystemError(Text(u"CreateProcess"), 2, clientFailureText,
                              clientFailureText ? u"[2] " + *clientFailureText : Text(u"Error 2"));
        }
        return fakeHandle(clientHandles, "client");
    }
    void waitForClient(const platform::SystemHandle& client) override {
        calls.push_back("wait for " + tokenName(client));
    }
    OpenHandles clientHandles;

private:
    static LumoBuffer view(const std::vector<uint8_t>& bytes) {
        return LumoBuffer::view(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    class Writer : public app::ShortcutWriter {
    public:
        explicit Writer(FakeServices& owner) : owner_(owner) {}
        void enterFolder(const platform::FilePath& folder) override {
            owner_.calls.push_back("enter folder " + str(folder.name()));
            // Carries a text but no system code, unlike the failure of a save below.
            if (owner_.startMenuIsLink) throw IoFailure(Text(u"It is a link to another folder"));
        }
        void save(const app::ShortcutLink& link) override {
            const std::string name = str(link.path.name());
            owner_.calls.push_back("save link " + name);
            if (owner_.failingShortcuts.count(name)) {
                auto left = owner_.shortcutFailuresLeft.find(name);
                // The count is lowered after the comparison: 1 fails and becomes 0, and the next
                // save passes and leaves -1. Further saves go on passing, since a negative count
                // is not above 0.
                if (left == owner_.shortcutFailuresLeft.end() || left->second-- > 0) {
                    // The code is an HRESULT, whose top bit makes it negative as a signed number:
                    // 0x80070005 is 2147942405, less 4294967296 gives -2147024891, the number in
                    // the message.
                    throw SystemError(link.path.text(), static_cast<int32_t>(0x80070005), Text(u"Access is denied."),
                                      u"[-2147024891] Access is denied.");
                }
            }
            // Put into the map directly, so `failingNames` has no say over links. The entry lets
            // the journal find and remove the shortcut like any other file.
            owner_.files.files[str(link.path.text())] = "link";
            owner_.links[name] = link;
        }

    private:
        FakeServices& owner_;
    };
    class Part : public app::SetAsidePart {
    public:
        Part(FakeServices& owner, int number) : owner_(owner), number_(number) {}
        // The number in the log lets a test check the order in which a rollback returns the parts.
        void putBack() override { owner_.calls.push_back("put back " + std::to_string(number_)); }

    private:
        FakeServices& owner_;
        int number_;
    };
    // An English user whose application data is `appData` (FakeServices::appData as it
    // is when the table is read).
    struct TableSystem : TextTableSystem {
        uint16_t userDefaultLanguage() override { return 0x0409; }
        std::optional<Text> appDataFolder() override { return appData; }
        std::optional<Text> lowAppDataFolder() override { return Text(u"C:\\Users\\u\\AppData\\LocalLow"); }
        std::optional<Text> appData;
    };
    TableSystem textTableSystem_;
};

}  // namespace kelvane::testing
