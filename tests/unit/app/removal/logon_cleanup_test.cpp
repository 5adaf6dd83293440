// The deletions for the user's next logon: what is written under RunOnce and in the
// list, and what a run of the cleaner deletes, leaves and removes of itself.
#include "app/removal/logon_cleanup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "app/removal/next_logon_list.h"
#include "app/removal/removal_gate.h"
#include "capture_sender.h"
#include "memory_registry.h"
#include "memory_removal_files.h"
#include "support/strings.h"

namespace kelvane::app {
namespace {

const Text kRunOnce = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const Text kList = u"Software\\Quenbrook\\Cleanup\\Quenbrook Streaming ServicesTEST";
const Text kCleaner = u"C:\\Users\\u\\Temp\\lum1A2B.exe";

// The long forms the system gives: the profile folder of "First Name" has the 8.3
// name FIRSTN~1; any other path is its own long form.
Text longFormOf(TextView path) {
    const Text text(path);
    const Text shortProfile = u"\\FIRSTN~1\\";
    const size_t at = toLowerCase(text).find(toLowerCase(shortProfile));
    if (at == Text::npos) return text;
    return text.substr(0, at) + u"\\First Name\\" + text.substr(at + shortProfile.size());
}
const LongFormOf kLongForms = longFormOf;

// The group's own folder, and the gate of the group's places that the tests use.
const Text kApp = u"C:\\Users\\u\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming ServicesTEST";
class TestSpelling : public PathSpelling {
public:
    Text longForm(const Text& path) override { return longFormOf(path); }
};
const RemovalGate& productGate() {
    static TestSpelling spelling;
    static RemovalGate gate = [] {
        RemovalGate made(u"TEST", spelling);
        made.addInstallationFolder(platform::FilePath(kApp), false, {});
        made.addTemporaryFolder(platform::FilePath(u"C:\\Users\\First Name\\Temp"));
        made.addTemporaryFolder(platform::FilePath(u"C:\\T"));
        return made;
    }();
    return gate;
}

TEST(LogonCleanup, WritesTheListAndTheRunOnceCommandAndMergesLaterOnes) {
    testing::MemoryRegistry registry;
    testing::ScopedLogCapture capture;
    ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"TEST", kCleaner, {u"fC:\\App\\a.dll", u"dC:\\App"}));
    EXPECT_EQ(registry.stringAt(kRunOnce, u"Quenbrook Streaming ServicesTEST cleanup"),
              Text(u"C:\\Users\\u\\Temp\\lum1A2B.exe -cleanup:TEST"));
    EXPECT_EQ(entriesForNextLogon(registry, registry.root(), u"TEST"),
              (std::vector<Text>{u"fC:\\App\\a.dll", u"dC:\\App"}));
    EXPECT_TRUE(capture.sender().contains(u"Deletes C:\\App\\a.dll at the next logon of the user instead"));

    // A second removal adds to the list (each entry once) and names its own cleaner.
    ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"TEST", u"C:\\Program Files\\Q\\QuenbrookClient.exe",
                                    {u"dC:\\App", u"fC:\\Other\\b.dat"}));
    EXPECT_EQ(entriesForNextLogon(registry, registry.root(), u"TEST"),
              (std::vector<Text>{u"fC:\\App\\a.dll", u"dC:\\App", u"fC:\\Other\\b.dat"}));
    EXPECT_EQ(registry.stringAt(kRunOnce, u"Quenbrook Streaming ServicesTEST cleanup"),
              Text(u"\"C:\\Program Files\\Q\\QuenbrookClient.exe\" -cleanup:TEST"));
    // Another group has its own value and list.
    EXPECT_TRUE(entriesForNextLogon(registry, registry.root(), u"").empty());
}

TEST(LogonCleanup, ARefusedRegistryIsLoggedAndNotRaised) {
    testing::MemoryRegistry registry;
    registry.failWrites = true;
    testing::ScopedLogCapture capture;
    EXPECT_FALSE(scheduleAtNextLogon(registry, registry.root(), u"TEST", kCleaner, {u"fC:\\App\\a.dll"}));
    bool logged = false;
    for (const LogEntry& entry : capture.entries()) {
        logged = logged || entry.description.find(u"When writing the deletions for the next logon") != Text::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(registry.stringAt(kRunOnce, u"Quenbrook Streaming ServicesTEST cleanup"), std::nullopt);
}

TEST(LogonCleanup, ARunDeletesWhatWasLeftAndThenItself) {
    testing::MemoryRegistry registry;
    testing::MemoryRemovalFiles files;
    const Text app = kApp;
    files.folders = {app, app + u"\\LUMOPROGRAM-X", u"C:\\Users\\First Name\\Temp", app + u"\\Was\\File"};
    files.files = {{app + u"\\a.dll", "old"},
                   {app + u"\\LUMOPROGRAM-X\\p.dat", "old"},
                   {u"C:\\Users\\First Name\\Temp\\lum1A2B.exe", "cleaner"},
                   {app + u"\\held.dll", "held"}};
    files.held = {app + u"\\held.dll"};
    registry.putValue(kRunOnce, u"Another program", app::StoredValue{kStringValueType, u"other.exe"});
    const std::vector<Text> entries = {
        u"f" + app + u"\\a.dll",
        u"f" + app + u"\\LUMOPROGRAM-X\\p.dat",
        u"d" + app + u"\\LUMOPROGRAM-X",
        u"f" + app + u"\\Gone.dll",                  // deleted meanwhile: nothing to do
        u"f" + app + u"\\Was\\File",                 // a folder now: not what the removal left
        u"f" + app + u"\\held.dll",                  // still held open
        u"d" + app,                                  // not empty: what stays keeps it
        u"fC:\\Users\\FIRSTN~1\\Temp\\LUM1A2B.EXE",  // the cleaner itself, in 8.3 form
    };
    ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"TEST", kCleaner, entries));
    testing::ScopedLogCapture capture;

    const LogonCleanupResult result =
        runLogonCleanup(registry, registry.root(), files, u"TEST", Text(u"C:\\Users\\First Name\\Temp\\lum1A2B.exe"),
                        kLongForms, productGate());
    EXPECT_EQ(result.deleted, (std::vector<Text>{entries[0], entries[1], entries[2], entries[3]}));
    EXPECT_EQ(result.left, (std::vector<Text>{entries[4], entries[5], entries[6]}));
    EXPECT_EQ(result.self, entries[7]);
    EXPECT_FALSE(files.exists(app + u"\\LUMOPROGRAM-X"));
    EXPECT_TRUE(files.isDirectory(app + u"\\Was\\File"));
    EXPECT_TRUE(files.exists(u"C:\\Users\\First Name\\Temp\\lum1A2B.exe"));  // for after the process has ended

    // The mechanism is gone: its value, its list and the vendor's keys it made; the
    // other program's RunOnce value stays.
    EXPECT_EQ(registry.stringAt(kRunOnce, u"Quenbrook Streaming ServicesTEST cleanup"), std::nullopt);
    EXPECT_EQ(registry.stringAt(kRunOnce, u"Another program"), Text(u"other.exe"));
    EXPECT_FALSE(registry.exists(kList));
    EXPECT_FALSE(registry.exists(u"Software\\Quenbrook"));
    EXPECT_TRUE(entriesForNextLogon(registry, registry.root(), u"TEST").empty());
}

// The list is outside input: a user's document, a user's file listed as a folder, a
// user's folder with files and a user's empty folder all stay, and so does what only
// looks like the product's.
TEST(LogonCleanup, WhatIsNotTheProductsOwnOrNotAnEmptyFolderStays) {
    const Text app = kApp;
    struct Case {
        const char* what;
        Text entry;
    };
    const Case cases[] = {
        {"a user's document", u"fC:\\Users\\u\\Documents\\letter.doc"},
        {"a user's file listed as a folder", u"dC:\\Users\\u\\Documents\\letter.doc"},
        {"a user's folder with files", u"dC:\\Users\\u\\Pictures"},
        {"a user's empty folder", u"dC:\\Users\\u\\Empty"},
        {"a file in the product's folder listed as a folder", u"d" + app + u"\\notes.txt"},
        {"a folder of the product that holds a user's file", u"d" + app + u"\\LUMOPROGRAM-X"},
        {"a file of the temporary folder that is no name of the product's", u"fC:\\T\\setup.exe"},
        {"a climb out of the product's folder", u"f" + app + u"\\..\\..\\Documents\\letter.doc"},
        {"a stream of the product's folder", u"f" + app + u":secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::MemoryRegistry registry;
        testing::MemoryRemovalFiles files;
        files.folders = {app,
                         app + u"\\LUMOPROGRAM-X",
                         u"C:\\Users\\u\\Documents",
                         u"C:\\Users\\u\\Pictures",
                         u"C:\\Users\\u\\Empty",
                         u"C:\\T"};
        files.files = {{u"C:\\Users\\u\\Documents\\letter.doc", "the user's"},
                       {u"C:\\Users\\u\\Pictures\\photo.jpg", "the user's"},
                       {app + u"\\notes.txt", "the user's"},
                       {app + u"\\LUMOPROGRAM-X\\mine.txt", "the user's"},
                       {u"C:\\T\\setup.exe", "someone's"},
                       {u"C:\\Users\\u\\AppData\\Roaming\\Documents\\letter.doc", "the user's"}};
        const auto before = files.files;
        const auto foldersBefore = files.folders;
        ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"TEST", kCleaner, {c.entry}));
        testing::ScopedLogCapture capture;
        const LogonCleanupResult result =
            runLogonCleanup(registry, registry.root(), files, u"TEST", std::nullopt, kLongForms, productGate());
        EXPECT_TRUE(result.deleted.empty());
        EXPECT_EQ(result.left, std::vector<Text>{c.entry});
        EXPECT_EQ(files.files, before);
        EXPECT_EQ(files.folders, foldersBefore);
        // Left, and the mechanism still goes.
        EXPECT_FALSE(registry.exists(kList));
    }
}

// The installation folder goes with the list: by the logon its record may be gone.
TEST(LogonCleanup, TheListKeepsTheFolderItWasLeftIn) {
    testing::MemoryRegistry registry;
    RemovalOutcome outcome;
    outcome.directory = platform::FilePath(u"C:\\Users\\u\\AppData\\LocalLow");
    outcome.notDeferred = {u"fC:\\Users\\u\\AppData\\LocalLow\\eula.rtf"};
    handOverToNextLogon(registry, registry.root(), u"TEST", outcome, kCleaner);
    EXPECT_EQ(installationForNextLogon(registry, registry.root(), u"TEST"), outcome.directory);
    // Not an entry.
    EXPECT_EQ(entriesForNextLogon(registry, registry.root(), u"TEST"), outcome.notDeferred);
    EXPECT_EQ(installationForNextLogon(registry, registry.root(), u""), std::nullopt);
    // Outside input: one longer than any path, or of another type, names no folder.
    registry.putValue(kList, u"InstallDir", app::StoredValue{kStringValueType, u"C:\\" + Text(40000, u'a')});
    EXPECT_EQ(installationForNextLogon(registry, registry.root(), u"TEST"), std::nullopt);
    registry.putValue(kList, u"InstallDir", app::StoredValue{4, Text()});
    EXPECT_EQ(installationForNextLogon(registry, registry.root(), u"TEST"), std::nullopt);
}

// The whole way on a standard account, through the removal's seams: the ladder cannot
// delete a held file, the system refuses to defer it, the next logon's entry is written,
// and a run of that entry's command deletes what was left and the entry.
TEST(LogonCleanup, ADeferralTheSystemRefusesIsDeletedByTheNextLogonsRun) {
    testing::MemoryRegistry registry;
    testing::MemoryRemovalFiles files;
    files.refuseDeferral = true;
    files.folders = {kApp, u"C:\\T"};
    files.files = {{kApp + u"\\held.dll", "old"}, {u"C:\\T\\lum5EED.exe", "MZ"}};
    files.held = {kApp + u"\\held.dll"};
    files.running = {u"C:\\T\\lum5EED.exe"};
    testing::ScopedLogCapture capture;

    DeferredDeletionList list;
    EXPECT_FALSE(deleteFileOrDefer(files, list, kApp + u"\\held.dll"));
    EXPECT_FALSE(deleteDirectoryOrDefer(files, list, kApp));
    list.deferFile(u"C:\\T\\lum5EED.exe");
    const DeferralResult deferral = scheduleDeferredDeletions(files, list);
    ASSERT_TRUE(deferral.scheduled.empty());
    RemovalOutcome outcome;
    outcome.notDeferred = deferral.refused;

    const LaterDeletions later =
        handOverToNextLogon(registry, registry.root(), u"TEST", outcome, Text(u"C:\\T\\lum5EED.exe"));
    EXPECT_EQ(later.atLogon, (std::vector<Text>{u"f" + kApp + u"\\held.dll", u"d" + kApp, u"fC:\\T\\lum5EED.exe"}));
    EXPECT_TRUE(later.staying.empty());
    EXPECT_EQ(registry.stringAt(kRunOnce, u"Quenbrook Streaming ServicesTEST cleanup"),
              Text(u"C:\\T\\lum5EED.exe -cleanup:TEST"));

    // The logon: nothing holds the file any more.
    files.held.clear();
    const LogonCleanupResult result = runLogonCleanup(registry, registry.root(), files, u"TEST",
                                                      Text(u"C:\\T\\lum5EED.exe"), kLongForms, productGate());
    EXPECT_EQ(result.deleted, (std::vector<Text>{u"f" + kApp + u"\\held.dll", u"d" + kApp}));
    EXPECT_TRUE(result.left.empty());
    EXPECT_EQ(result.self, Text(u"fC:\\T\\lum5EED.exe"));
    EXPECT_FALSE(files.exists(kApp));
    EXPECT_EQ(registry.stringAt(kRunOnce, u"Quenbrook Streaming ServicesTEST cleanup"), std::nullopt);
    EXPECT_FALSE(registry.exists(kList));
}

TEST(LogonCleanup, WithoutACleanerWhatTheSystemRefusedStaysAndNothingIsWritten) {
    testing::MemoryRegistry registry;
    RemovalOutcome outcome;
    outcome.scheduled = {u"fC:\\App\\a.dll"};
    outcome.notDeferred = {u"fC:\\App\\b.dll"};
    const LaterDeletions later = handOverToNextLogon(registry, registry.root(), u"TEST", outcome, std::nullopt);
    EXPECT_EQ(later.atRestart, (std::vector<Text>{u"fC:\\App\\a.dll"}));
    EXPECT_TRUE(later.atLogon.empty());
    EXPECT_EQ(later.staying, (std::vector<Text>{u"fC:\\App\\b.dll"}));
    EXPECT_FALSE(registry.exists(kRunOnce));
    EXPECT_FALSE(registry.exists(kList));
}

TEST(LogonCleanup, TheVendorKeyStaysWhileAnotherGroupOrTheProductUsesIt) {
    testing::MemoryRegistry registry;
    testing::MemoryRemovalFiles files;
    registry.make(u"Software\\Quenbrook\\Quenbrook Streaming Services\\Demo Version");
    ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"TEST", kCleaner, {u"fC:\\x.dll"}));
    ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"", kCleaner, {u"fC:\\y.dll"}));
    runLogonCleanup(registry, registry.root(), files, u"TEST", std::nullopt, kLongForms, productGate());
    EXPECT_FALSE(registry.exists(kList));
    EXPECT_EQ(entriesForNextLogon(registry, registry.root(), u""), (std::vector<Text>{u"fC:\\y.dll"}));
    EXPECT_TRUE(registry.exists(u"Software\\Quenbrook\\Quenbrook Streaming Services\\Demo Version"));
    EXPECT_TRUE(registry.stringAt(kRunOnce, u"Quenbrook Streaming Services cleanup").has_value());
}

TEST(LogonCleanup, WhatANewInstallationWroteIsNoLongerDeletedAtTheNextLogon) {
    testing::MemoryRegistry registry;
    ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"TEST", kCleaner,
                                    {u"fC:\\App\\a.dll", u"fC:\\App\\old.dll", u"dC:\\App", u"fC:\\T\\lum1.tmp"}));
    testing::ScopedLogCapture capture;
    forgetRewrittenForNextLogon(registry, registry.root(), u"TEST",
                                {platform::FilePath(u"C:\\App\\A.DLL"), platform::FilePath(u"C:\\App\\new.dll")});
    EXPECT_EQ(entriesForNextLogon(registry, registry.root(), u"TEST"),
              (std::vector<Text>{u"fC:\\App\\old.dll", u"fC:\\T\\lum1.tmp"}));
    EXPECT_TRUE(capture.sender().contains(u"Does not delete C:\\App at the next logon"));
    EXPECT_TRUE(registry.stringAt(kRunOnce, u"Quenbrook Streaming ServicesTEST cleanup").has_value());

    // Nothing left to delete: the mechanism goes.
    forgetRewrittenForNextLogon(registry, registry.root(), u"TEST",
                                {platform::FilePath(u"C:\\App\\old.dll"), platform::FilePath(u"C:\\T\\lum1.tmp")});
    EXPECT_TRUE(entriesForNextLogon(registry, registry.root(), u"TEST").empty());
    EXPECT_EQ(registry.stringAt(kRunOnce, u"Quenbrook Streaming ServicesTEST cleanup"), std::nullopt);
    EXPECT_FALSE(registry.exists(u"Software\\Quenbrook"));
}

// The list keeps the time its entries were added; at the logon an entry whose file or
// folder was made again (a new creation time) or written again (a new last-write time)
// since is left: a new installation's client wrote it.
TEST(LogonCleanup, WhatWasWrittenAfterTheListStaysAtTheLogon) {
    const Text app = kApp;
    const Text program = app + u"\\LUMOPROGRAM-L03-N00";
    struct Case {
        const char* what;
        int64_t created;  // relative to the list's time
        int64_t written;
        bool stays;
    };
    const Case cases[] = {
        {"made and last written before the list", -5000, -10, false},
        {"written at the very time of the list", -5000, 0, false},
        {"written again after the list", -5000, 1, true},
        {"deleted and made again after the list (its old last-write time copied)", 1, -10, true},
        {"made and written after the list", 2000, 2000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool folderEntry : {false, true}) {
            SCOPED_TRACE(folderEntry ? "a folder entry" : "a file entry");
            testing::MemoryRegistry registry;
            testing::MemoryRemovalFiles files;
            files.folders = {app, program};
            const Text path = folderEntry ? program : program + u"\\plugin.bin";
            if (!folderEntry) files.files[path] = "bytes";
            const Text entry = (folderEntry ? u"d" : u"f") + path;
            ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"TEST", kCleaner, {entry}));
            const std::optional<Text> written = registry.stringAt(kList, u"Written");
            ASSERT_TRUE(written.has_value());
            const std::optional<int64_t> listed = nextLogonListTime({u"Written", true, *written});
            ASSERT_TRUE(listed.has_value());
            files.stamps[path] = FileTimes{*listed + c.created, *listed + c.written};
            testing::ScopedLogCapture capture;
            const LogonCleanupResult result =
                runLogonCleanup(registry, registry.root(), files, u"TEST", std::nullopt, kLongForms, productGate());
            EXPECT_EQ(files.exists(path), c.stays);
            EXPECT_EQ(result.rewritten, c.stays ? std::vector<Text>{entry} : std::vector<Text>{});
            EXPECT_EQ(result.deleted, c.stays ? std::vector<Text>{} : std::vector<Text>{entry});
            EXPECT_TRUE(result.left.empty());
            EXPECT_EQ(capture.sender().contains(u"was made or written again after the removal listed it"), c.stays);
            // Left or deleted, the entry goes with the list.
            EXPECT_FALSE(registry.exists(kList));
        }
    }
}

// The times are read before the first deletion: deleting a file writes its folder, and
// the folder entry after it is still what the removal left.
TEST(LogonCleanup, TheCleanersOwnDeletionsDoNotMakeAFolderNew) {
    // As the system does: a deletion writes the folder it was in, now.
    struct StampingFiles : testing::MemoryRemovalFiles {
        int64_t now = 0;
        void deleteFile(const Text& path) override {
            testing::MemoryRemovalFiles::deleteFile(path);
            const Text folder = path.substr(0, path.rfind(u'\\'));
            if (stamps.count(folder)) stamps[folder].written = now;
        }
        using testing::MemoryRemovalFiles::deleteFile;
    };
    testing::MemoryRegistry registry;
    StampingFiles files;
    const Text program = kApp + u"\\LUMOPROGRAM-L03-N00";
    files.folders = {kApp, program};
    files.files[program + u"\\plugin.bin"] = "bytes";
    ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"TEST", kCleaner,
                                    {u"f" + program + u"\\plugin.bin", u"d" + program}));
    const int64_t listed = *nextLogonListTime({u"Written", true, *registry.stringAt(kList, u"Written")});
    files.stamps[program + u"\\plugin.bin"] = FileTimes{listed - 100, listed - 100};
    files.stamps[program] = FileTimes{listed - 100, listed - 50};
    files.now = listed + 1000;
    const LogonCleanupResult result =
        runLogonCleanup(registry, registry.root(), files, u"TEST", std::nullopt, kLongForms, productGate());
    EXPECT_EQ(result.deleted, (std::vector<Text>{u"f" + program + u"\\plugin.bin", u"d" + program}));
    EXPECT_TRUE(result.rewritten.empty());
    EXPECT_FALSE(files.exists(program));
}

// A list written again without new entries keeps its time; a list of an older version
// (no time) is carried out as before; a time that is not plain digits is no time.
TEST(LogonCleanup, TheListsTimeMovesOnlyWithNewEntries) {
    testing::MemoryRegistry registry;
    ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"TEST", kCleaner, {u"fC:\\App\\a.dll"}));
    registry.putValue(kList, u"Written", app::StoredValue{kStringValueType, u"1000"});
    ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"TEST", kCleaner, {u"fC:\\App\\a.dll"}));
    ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"TEST", kCleaner, {}));
    EXPECT_EQ(registry.stringAt(kList, u"Written"), Text(u"1000"));
    ASSERT_TRUE(scheduleAtNextLogon(registry, registry.root(), u"TEST", kCleaner, {u"fC:\\App\\b.dll"}));
    EXPECT_NE(registry.stringAt(kList, u"Written"), Text(u"1000"));

    // An older list: no time, and a file written at any time goes.
    testing::MemoryRegistry older;
    testing::MemoryRemovalFiles files;
    files.folders = {kApp};
    files.files[kApp + u"\\a.dll"] = "bytes";
    files.stamps[kApp + u"\\a.dll"] = FileTimes{INT64_MAX, INT64_MAX};
    older.putValue(kList, u"0", app::StoredValue{kStringValueType, u"f" + kApp + u"\\a.dll"});
    const LogonCleanupResult result =
        runLogonCleanup(older, older.root(), files, u"TEST", std::nullopt, kLongForms, productGate());
    EXPECT_EQ(result.deleted, std::vector<Text>{u"f" + kApp + u"\\a.dll"});
    EXPECT_FALSE(files.exists(kApp + u"\\a.dll"));

    struct TimeCase {
        app::StoredValue value;
        std::optional<int64_t> time;
    };
    const TimeCase times[] = {
        {{kStringValueType, u"1735948800000"}, 1735948800000},
        {{kStringValueType, u"0"}, 0},
        {{kStringValueType, u"999999999999999999"}, 999999999999999999},
        {{kStringValueType, u"9999999999999999999"}, std::nullopt},  // beyond an int64_t
        {{kStringValueType, u""}, std::nullopt},
        {{kStringValueType, u"-1"}, std::nullopt},
        {{kStringValueType, u"12 "}, std::nullopt},
        {{kStringValueType, u"\uFF11"}, std::nullopt},  // a full-width digit
        {{app::kDwordValueType, u"12"}, std::nullopt},
    };
    for (size_t i = 0; i < std::size(times); ++i) {
        SCOPED_TRACE(i);
        const TimeCase& c = times[i];
        EXPECT_EQ(nextLogonListTime({u"Written", c.value.type == kStringValueType, c.value.text}), c.time);
    }
}

TEST(LogonCleanup, OnlyWellFormedEntriesAreRead) {
    testing::MemoryRegistry registry;
    registry.putValue(kList, u"1", app::StoredValue{kStringValueType, u"dC:\\App"});
    registry.putValue(kList, u"0", app::StoredValue{kStringValueType, u"fC:\\App\\a.dll"});
    registry.putValue(kList, u"2", app::StoredValue{kStringValueType, u"xC:\\What"});  // no kind
    registry.putValue(kList, u"3", app::StoredValue{4, Text()});                       // not a string
    registry.putValue(kList, u"note", app::StoredValue{kStringValueType, u"fC:\\Named.dll"});
    EXPECT_EQ(entriesForNextLogon(registry, registry.root(), u"TEST"),
              (std::vector<Text>{u"fC:\\App\\a.dll", u"dC:\\App"}));
}

// Windows starts a RunOnce command through the shell: only an .exe, and only within
// 260 characters.
TEST(LogonCleanupCommand, NamesOnlyAProgramTheShellStartsWithinTheLimit) {
    const Text folder = u"C:\\Users\\u\\AppData\\Local\\Temp\\";
    // A path without spaces is not quoted: "C:\\", n letters, "\\lum1A2B.exe" and
    // " -cleanup:TEST" make n + 29 characters.
    const size_t n = kMaxRunOnceCommand - 29;
    const Text fits = u"C:\\" + Text(n, u'a') + u"\\lum1A2B.exe";
    struct Case {
        const char* what;
        Text longPath;
        std::optional<Text> shortPath;
        std::optional<Text> named;
    };
    const Case cases[] = {
        {"an .exe in the temporary folder", folder + u"lum1A2B.exe", std::nullopt, folder + u"lum1A2B.exe"},
        {"an .EXE in other letter case", folder + u"LUM1A2B.EXE", std::nullopt, folder + u"LUM1A2B.EXE"},
        {"a .tmp program is not started by the shell", folder + u"lum1A2B.tmp", std::nullopt, std::nullopt},
        {"nor a program without a type", folder + u"lum1A2B", std::nullopt, std::nullopt},
        {"nor one whose .exe is only a part of its name", folder + u"lum.exe.tmp", std::nullopt, std::nullopt},
        {"a path that just fits", fits, std::nullopt, fits},
        {"one character more: the 8.3 form", u"C:\\" + Text(n + 1, u'a') + u"\\lum1A2B.exe",
         Text(u"C:\\AAAAAA~1\\lum1A2B.exe"), Text(u"C:\\AAAAAA~1\\lum1A2B.exe")},
        {"a long non-ASCII temporary folder: the 8.3 form",
         u"C:\\Users\\" + Text(120, u'\u00e9') + u" " + Text(120, u'\u4e2d') + u"\\Temp\\lum1A2B.exe",
         Text(u"C:\\Users\\1D2E~1\\Temp\\lum1A2B.exe"), Text(u"C:\\Users\\1D2E~1\\Temp\\lum1A2B.exe")},
        {"too long and no 8.3 form", u"C:\\" + Text(300, u'a') + u"\\lum1A2B.exe", std::nullopt, std::nullopt},
        {"too long, and the 8.3 form too", u"C:\\" + Text(300, u'a') + u"\\lum1A2B.exe",
         u"C:\\" + Text(250, u'b') + u"\\lum1A2B.exe", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Text> named = runOnceCleanerSpelling(u"TEST", c.longPath, c.shortPath);
        EXPECT_EQ(named, c.named);
        if (named) {
            EXPECT_LE(logonCleanupCommand(*named, u"TEST").size(), kMaxRunOnceCommand);
        }
        // What does not start is never written.
        testing::MemoryRegistry registry;
        testing::ScopedLogCapture capture;
        EXPECT_EQ(scheduleAtNextLogon(registry, registry.root(), u"TEST", c.longPath, {u"fC:\\App\\a.dll"}),
                  runOnceStarts(c.longPath, u"TEST"));
        EXPECT_EQ(registry.exists(kList), runOnceStarts(c.longPath, u"TEST"));
    }
}

// The cleaner finds itself in its list however the list or the system spells the path.
TEST(LogonCleanupSelf, TheSamePathInAnySpellingIsTheSameFile) {
    struct Case {
        const char* what;
        Text a;
        Text b;
        bool same;
    };
    const Case cases[] = {
        {"the same text", u"C:\\Users\\First Name\\Temp\\lum1.exe", u"C:\\Users\\First Name\\Temp\\lum1.exe", true},
        {"other letter case", u"C:\\Users\\First Name\\Temp\\lum1.exe", u"c:\\users\\FIRST NAME\\temp\\LUM1.EXE", true},
        {"the 8.3 form of the profile (TEMP as Windows often sets it)", u"C:\\Users\\FIRSTN~1\\Temp\\lum1.exe",
         u"C:\\Users\\First Name\\Temp\\lum1.exe", true},
        {"both in 8.3 form, other case", u"c:\\users\\firstn~1\\temp\\lum1.exe", u"C:\\Users\\FIRSTN~1\\Temp\\lum1.exe",
         true},
        {"forward slashes and a trailing separator", u"C:/Users/FIRSTN~1/Temp/lum1.exe/",
         u"C:\\Users\\First Name\\Temp\\lum1.exe", true},
        {"another file in the same folder", u"C:\\Users\\FIRSTN~1\\Temp\\lum2.exe",
         u"C:\\Users\\First Name\\Temp\\lum1.exe", false},
        {"the same name in another profile", u"C:\\Users\\Other\\Temp\\lum1.exe",
         u"C:\\Users\\First Name\\Temp\\lum1.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isSamePath(c.a, c.b, kLongForms), c.same);
        EXPECT_EQ(isSamePath(c.b, c.a, kLongForms), c.same);
    }
}

// The command that deletes the cleaner after it has ended runs nothing that the
// working folder or the PATH could supply.
TEST(LogonCleanupSelf, TheSelfDeletionNamesEveryProgramByItsFullPathInTheSystemFolder) {
    const Text command = selfDeletionCommand(u"C:\\WINDOWS\\system32", u"KELVANE_CLEANUP_SELF");
    EXPECT_TRUE(command.starts_with(u"\"C:\\WINDOWS\\system32\\cmd.exe\" /d /s /v:off /c \""));
    EXPECT_TRUE(command.ends_with(u"\""));
    // Every program that runs: the interpreter, then ping before each of the five
    // attempts; nothing else but the interpreter's own commands.
    size_t pings = 0;
    for (size_t at = command.find(u"ping"); at != Text::npos; at = command.find(u"ping", at + 1)) {
        EXPECT_EQ(command.substr(at - 21, 30), Text(u"\"C:\\WINDOWS\\system32\\ping.exe\""));
        ++pings;
    }
    EXPECT_EQ(pings, 5u);
    EXPECT_EQ(command.find(u" ping "), Text::npos);
    // The path of the file is not in the command, only its variable, quoted.
    EXPECT_NE(command.find(u"del /f /q /a \"%KELVANE_CLEANUP_SELF%\""), Text::npos);
}

}  // namespace
}  // namespace kelvane::app
