// The client's uninstall: its own texts against the text table the build embeds, the
// group it takes from its settings file, and its run over a fake system: which
// installation it removes, what it refuses, the box it shows and the exit code.
#include "app/removal/client_uninstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <stdexcept>

#include "app/client/client_interface.h"
#include "app/removal/logon_cleanup.h"
#include "capture_sender.h"
#include "core/failure.h"
#include "data/buffer.h"
#include "data/xml/xml_node.h"
#include "memory_registry.h"
#include "support/strings.h"

namespace kelvane::app {
namespace {

using platform::FilePath;
using State = LauncherSettingsFile::State;

// The table the client embeds: this build's, with the client's messages.
TextTable builtClientTable() {
    // The path comes from the build as a macro and is a Unix path when the tests are cross-built,
    // which is why a leading slash gets a drive below.
    std::string path = KELVANE_TEXTTABLE_CLIENT_BIN;
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') path = "Z:" + path;  // the Unix root under Wine
#endif
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The buffer is made over the local bytes, so they have to live until the table is read. The
    // returned table is used after they are gone and must not refer to them.
    LumoBuffer buffer = LumoBuffer::view(bytes.data(), static_cast<int32_t>(bytes.size()));
    return readTextTable(buffer);
}

// Formats the messages in each language of the embedded table and checks how they relate to one
// another instead of their exact wording, so a translation can change without breaking the test as
// long as its sentences still build on one another.
TEST(ClientUninstallTexts, EveryLanguageOfTheTableHasThemAndTheyFormat) {
    const TextTable table = builtClientTable();
    ASSERT_FALSE(table.languages.empty());
    const auto en = std::find_if(table.languages.begin(), table.languages.end(),
                                 [](const TextTableLanguage& language) { return language.name == u"en"; });
    ASSERT_NE(en, table.languages.end());
    const TextMap& english = en->texts;
    // Has to exist before the first format call: the check after the loop looks in this capture
    // for a missing translation in any of the languages.
    testing::ScopedLogCapture capture;
    const UninstallLeftovers nothingLeft;
    // The fields are, in order, the entries that wait for the restart, those that wait for the
    // next logon, the paths that stay, and the kept folders. So {2, 0, {}} is two entries for the
    // restart and nothing else.
    const UninstallLeftovers restart{2, 0, {}};
    const UninstallLeftovers logon{0, 1, {}};
    const UninstallLeftovers both{1, 1, {}};
    const UninstallLeftovers kept{0, 0, {}, {u"C:\\Users\\u\\Quenbrook Streaming ServicesTEST"}};
    const UninstallLeftovers keptAndLater{1, 1, {}, {u"C:\\Users\\u\\Quenbrook Streaming ServicesTEST"}};
    for (const TextTableLanguage& language : table.languages) {
        // Copies the name character by character into a narrow string, which is enough for a trace
        // as long as language names are plain ASCII.
        SCOPED_TRACE(std::string(language.name.begin(), language.name.end()));
        const TextMap& texts = language.texts;
        const Text removed = uninstalledMessage(u"TEST", nothingLeft).format(texts);
        const Text atRestart = uninstalledMessage(u"TEST", restart).format(texts);
        const Text atLogon = uninstalledMessage(u"TEST", logon).format(texts);
        const Text atBoth = uninstalledMessage(u"TEST", both).format(texts);
        const Text failed = uninstallFailedMessage(u"TEST", u"quenbrook.LRT7: broken").format(texts);
        const Text notHere = notInstallationMessage(u"TEST", u"C:\\Elsewhere\\Folder").format(texts);
        const Text badFile = badSettingsMessage(u"C:\\x\\lumolauncher-global.txt").format(texts);
        const Text folderKept = uninstalledMessage(u"TEST", kept).format(texts);
        const Text folderKeptAndLater = uninstalledMessage(u"TEST", keptAndLater).format(texts);
        // The folder is named, after what was said without it.
        for (const Text& text : {folderKept, folderKeptAndLater}) {
            EXPECT_NE(text.find(u"C:\\Users\\u\\Quenbrook Streaming ServicesTEST"), Text::npos);
        }
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // longer message begins with the shorter one.
        EXPECT_EQ(folderKept.rfind(removed, 0), 0u);
        EXPECT_EQ(folderKeptAndLater.rfind(atBoth, 0), 0u);
        // The settings message is left out of this list because it names a file and not the
        // product; it is checked on its own below. A percent sign left in a text would be a
        // placeholder that was not filled in.
        for (const Text& text :
             {removed, atRestart, atLogon, atBoth, failed, notHere, folderKept, folderKeptAndLater}) {
            EXPECT_NE(text.find(u"Quenbrook Streaming ServicesTEST"), Text::npos);
            EXPECT_EQ(text.find(u'%'), Text::npos);
        }
        EXPECT_NE(badFile.find(u"C:\\x\\lumolauncher-global.txt"), Text::npos);
        EXPECT_EQ(badFile.find(u'%'), Text::npos);
        // The sentences about what waits follow the first one, and say different things.
        for (const Text& later : {atRestart, atLogon, atBoth}) {
            EXPECT_EQ(later.rfind(removed, 0), 0u);
            EXPECT_GT(later.size(), removed.size());
        }
        // The combined message is the restart message followed by the logon sentence. substr cuts
        // the shared first sentence off the logon message, so that only its own sentence is
        // searched for in the combined one.
        EXPECT_NE(atRestart, atLogon);
        EXPECT_EQ(atBoth.rfind(atRestart, 0), 0u);
        EXPECT_NE(atBoth.find(atLogon.substr(removed.size())), Text::npos);
        EXPECT_NE(failed.find(u"quenbrook.LRT7: broken"), Text::npos);
        EXPECT_NE(notHere.find(u"C:\\Elsewhere\\Folder"), Text::npos);
        // A text equal to the English one would mean that the English was copied into the language
        // instead of being translated. English itself is skipped, since it would be compared with
        // itself.
        if (language.name != u"en") {
            EXPECT_NE(removed, uninstalledMessage(u"TEST", nothingLeft).format(english));  // translated
            EXPECT_NE(atLogon, uninstalledMessage(u"TEST", logon).format(english));
            EXPECT_NE(folderKept, uninstalledMessage(u"TEST", kept).format(english));
            EXPECT_NE(notHere, notInstallationMessage(u"TEST", u"C:\\Elsewhere\\Folder").format(english));
        }
    }
    EXPECT_FALSE(capture.sender().contains(u"Missing translation"));
}

// Pins the exact English wording, unlike the test above. An empty group adds nothing to the
// product name, and with entries waiting for both moments the restart sentence comes before the
// logon sentence.
TEST(ClientUninstallTexts, TheEnglishOnesReadAsTheProductsOwn) {
    const TextTable table = builtClientTable();
    const auto en = std::find_if(table.languages.begin(), table.languages.end(),
                                 [](const TextTableLanguage& language) { return language.name == u"en"; });
    ASSERT_NE(en, table.languages.end());
    EXPECT_EQ(uninstalledMessage(u"", UninstallLeftovers{}).format(en->texts),
              u"Quenbrook Streaming Services has been removed from this computer.");
    EXPECT_EQ(uninstalledMessage(u"", UninstallLeftovers{1, 1, {}}).format(en->texts),
              u"Quenbrook Streaming Services has been removed from this computer. A few files will be deleted when "
              u"Windows restarts. A few files will be deleted when you next log on to Windows.");
}

// An empty group and no group are different answers: Text() is the plain product, nullopt means
// that the settings cannot be used. A missing file gives the first, while an unreadable file or
// one without a group line gives the second, so a damaged file is not taken for the plain product.
TEST(ClientGroupFromSettings, OnlyAGroupOfLettersAndDigitsIsTaken) {
    struct Case {
        const char* what;
        State state;
        Text text;
        std::optional<Text> group;
    };
    // The NUL case passes its length, 12, because a string built from the pointer alone would end
    // at the NUL and leave the valid group TEST. The case for the installer's text uses the real
    // writer, so writer and reader are checked against each other.
    const Case cases[] = {
        {"missing: the plain product", State::Missing, u"", Text()},
        {"unreadable", State::Unreadable, u"", std::nullopt},
        {"as the installer writes it", State::Read, client::launcherSettingsText(u"TEST"), Text(u"TEST")},
        {"digits", State::Read, u"group:2B\n", Text(u"2B")},
        {"empty group", State::Read, u"group:\r\n", Text()},
        {"no group line", State::Read, u"\uFEFFother:x\r\n", std::nullopt},
        {"empty file", State::Read, u"", std::nullopt},
        {"climbing", State::Read, u"group:/../../../Victim\r\n", std::nullopt},
        {"backslashes", State::Read, u"group:\\..\\..\\Victim", std::nullopt},
        {"a space", State::Read, u"group:TE ST", std::nullopt},
        {"a dot", State::Read, u"group:TEST.exe", std::nullopt},
        {"a drive", State::Read, u"group:C:", std::nullopt},
        {"a letter outside ASCII", State::Read, u"group:T\u00C9ST", std::nullopt},
        {"a NUL", State::Read, Text(u"group:TEST\0x", 12), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ClientGroup group = clientGroup(LauncherSettingsFile{c.state, c.text});
        EXPECT_EQ(group.group, c.group);
        // The problem text and the group exclude each other: a reason is given exactly when there
        // is no group.
        EXPECT_EQ(group.problem.empty(), c.group.has_value());
    }
}

// --- the run over a fake system ---------------------------------------------------------

constexpr char16_t kRoaming[] = u"C:\\Users\\u\\AppData\\Roaming";

// The directory expected for a group that has no install record. The fake's context hands out the
// same path as its install directory, so both sides of the comparison come from here.
FilePath defaultDirectory(TextView group) {
    return FilePath(Text(kRoaming) + u"\\Quenbrook\\Quenbrook Streaming Services" + Text(group));
}

// Holds a box as its message key and parameters and not as formatted text, so the run tests need
// no text table and do not depend on a language.
struct Shown {
    Text key;
    std::vector<std::optional<Text>> parameters;
};

// Stands in for the system and notes what the run asks of it. Left as constructed, it describes a
// plain product that runs from its default directory, has no record, finds the mutex free and is
// removed with nothing left over, so a test sets only what differs.
class FakeUninstall : public ClientUninstallSystem {
public:
    LauncherSettingsFile settings;
    FilePath folder = defaultDirectory(u"");
    std::map<Text, Text> recordDirectories;  // group -> InstallDir of its record
    std::vector<Text> registered;            // product names that the registry holds
    // What acquireInstallerMutex answers; false plays another installer that already holds the
    // mutex.
    bool mutexFree = true;
    UninstallLeftovers outcome;
    // These two hooks throw from inside the removal and from inside the making of the context.
    // When empty they are skipped.
    std::function<void()> failDuringRemoval;
    std::function<void()> failReadingTable;

    // The order of context, mutex and removal calls. Reads of the settings, the registry names and
    // the record are not noted here, so a test that compares the whole list says nothing about
    // those.
    std::vector<Text> calls;
    std::vector<Shown> shown;
    std::vector<Text> plain;
    // Both stay empty when no removal took place, and also when the removal hook throws, because
    // uninstallFrom fills them after the hook.
    std::optional<FilePath> removed;
    std::optional<FilePath> removedUninstaller;
    std::map<Text, Text> uninstallerDirectories;  // group -> UninstallerDir of its record

    LauncherSettingsFile launcherSettings() override { return settings; }
    std::vector<Text> registeredProductNames() override { return registered; }
    FilePath runFolder() override { return folder; }
    // The long forms the system gives (8.3 spelling -> long spelling).
    std::map<Text, FilePath> longForms;
    // Looks the path up among the configured short spellings by FilePath equality. A path that is
    // not listed comes back unchanged, so tests that have no 8.3 names need not set anything.
    FilePath longForm(const FilePath& path) override {
        for (const auto& [shortForm, longPath] : longForms) {
            if (FilePath(shortForm) == path) return longPath;
        }
        return path;
    }
    // The call is noted before the hook can throw. For the plain product the entry is "context "
    // with its trailing space, which the letter case test relies on.
    std::shared_ptr<InstallerContext> groupContext(TextView group) override {
        calls.push_back(u"context " + Text(group));
        if (failReadingTable) failReadingTable();
        auto context = std::make_shared<InstallerContext>();
        context->groupName = Text(group);
        context->installDirectory = defaultDirectory(group);
        return context;
    }
    // Null means that the group has no record, in which case the run falls back on the context's
    // install directory. UninstallerDir is set only when the test gave one, so that a record
    // without that attribute can be played too.
    XmlNodePtr installRecord(TextView group) override {
        auto found = recordDirectories.find(Text(group));
        if (found == recordDirectories.end()) return nullptr;
        auto record = std::make_shared<XmlNode>(Text(u"e"));
        record->setAttribute(u"InstallDir", found->second);
        const auto uninstaller = uninstallerDirectories.find(Text(group));
        if (uninstaller != uninstallerDirectories.end()) record->setAttribute(u"UninstallerDir", uninstaller->second);
        return record;
    }
    // Notes the attempt even when the answer is no, so a test can tell a mutex that was held from
    // one that was never asked for.
    bool acquireInstallerMutex(TextView group) override {
        calls.push_back(u"mutex " + Text(group));
        return mutexFree;
    }
    // The call is noted first, then the hook may throw, and only then are the directories kept. A
    // failed removal therefore shows up in calls but leaves removed empty.
    UninstallLeftovers uninstallFrom(const InstallerContext& context, const FilePath& directory,
                                     const std::optional<FilePath>& uninstallerFolder) override {
        calls.push_back(u"remove " + context.groupName);
        if (failDuringRemoval) failDuringRemoval();
        removed = directory;
        removedUninstaller = uninstallerFolder;
        return outcome;
    }
    // Answers at once with the silent answer and records the box whether or not the run is silent,
    // which is why tests with a silent run can still check which box was chosen.
    int32_t showMessage(const InstallerContext&, const LocalizedText& message, uint32_t,
                        int32_t silentAnswer) override {
        shown.push_back({message.key(), message.parameters()});
        return silentAnswer;
    }
    // Receives the boxes that are shown without the text table. The second argument is not
    // recorded.
    void showPlain(const Text& text, const Text&) override { plain.push_back(text); }
};

// True when an ERROR entry carries `description`.
bool loggedAsError(testing::ScopedLogCapture& capture, TextView description) {
    // Both conditions must hold for the same entry; the description needs only to contain the
    // given text.
    return std::any_of(capture.entries().begin(), capture.entries().end(), [&](const LogEntry& entry) {
        return entry.level == Level::Error && entry.description.find(description) != Text::npos;
    });
}

// Builds the settings with the installer's own writer, so the run is tested on the format that is
// really written.
LauncherSettingsFile settingsOf(TextView group) {
    return LauncherSettingsFile{State::Read, client::launcherSettingsText(group)};
}

// The folder the client runs from must be the one its group stands for: the InstallDir of the
// group's record if there is one, otherwise the group's default directory. Any mismatch ends in a
// box and a failure code with nothing removed.
TEST(ClientUninstallRun, RemovesOnlyTheInstallationItRunsFrom) {
    struct Case {
        const char* what;
        LauncherSettingsFile settings;
        FilePath folder;
        std::map<Text, Text> records;
        UninstallExitCode code;
        std::optional<FilePath> removed;  // none: nothing removed
        const char16_t* box;
    };
    const FilePath elsewhere(u"C:\\Users\\u\\Downloads\\Copy");
    // A record takes the place of the default directory and does not add to it: TEST with a record
    // of the Downloads copy is removed from there, but is refused in its own default directory.
    // Without a settings file the group is the plain product, so a client in TEST's directory is
    // refused although TEST's record names that very folder.
    const Case cases[] = {
        {"the plain product without a record, in its directory",
         {},
         defaultDirectory(u""),
         {},
         UninstallExitCode::Removed,
         defaultDirectory(u""),
         u"ClientUninstalled"},
        {"a group without a record, in its directory",
         settingsOf(u"TEST"),
         defaultDirectory(u"TEST"),
         {},
         UninstallExitCode::Removed,
         defaultDirectory(u"TEST"),
         u"ClientUninstalled"},
        {"a group whose record names the folder it runs from",
         settingsOf(u"TEST"),
         elsewhere,
         {{u"TEST", elsewhere.text()}},
         UninstallExitCode::Removed,
         elsewhere,
         u"ClientUninstalled"},
        {"the folder differs from the record only in case",
         settingsOf(u"TEST"),
         elsewhere,
         {{u"TEST", u"c:\\users\\U\\downloads\\COPY\\"}},
         UninstallExitCode::Removed,
         elsewhere,
         u"ClientUninstalled"},
        {"a record that names the installation in 8.3 form: removed in its long form",
         settingsOf(u"TEST"),
         defaultDirectory(u"TEST"),
         {{u"TEST", u"C:\\Users\\u\\AppData\\Roaming\\QUENBR~1\\QUENBR~2"}},
         UninstallExitCode::Removed,
         defaultDirectory(u"TEST"),
         u"ClientUninstalled"},
        {"a climbing group",
         LauncherSettingsFile{State::Read, u"group:/../../../Victim"},
         defaultDirectory(u""),
         {},
         UninstallExitCode::Failed,
         std::nullopt,
         u"ClientUninstallBadSettings"},
        {"a group that is not letters and digits",
         LauncherSettingsFile{State::Read, u"group:TE-ST"},
         defaultDirectory(u"TE-ST"),
         {},
         UninstallExitCode::Failed,
         std::nullopt,
         u"ClientUninstallBadSettings"},
        {"an unreadable settings file",
         LauncherSettingsFile{State::Unreadable, u""},
         defaultDirectory(u"TEST"),
         {},
         UninstallExitCode::Failed,
         std::nullopt,
         u"ClientUninstallBadSettings"},
        {"no settings file in a group's directory",
         {},
         defaultDirectory(u"TEST"),
         {{u"TEST", defaultDirectory(u"TEST").text()}},
         UninstallExitCode::Failed,
         std::nullopt,
         u"ClientUninstallNotInstallation"},
        {"a record of another folder",
         settingsOf(u"TEST"),
         defaultDirectory(u"TEST"),
         {{u"TEST", elsewhere.text()}},
         UninstallExitCode::Failed,
         std::nullopt,
         u"ClientUninstallNotInstallation"},
        {"no record, and not the group's directory",
         settingsOf(u"TEST"),
         elsewhere,
         {},
         UninstallExitCode::Failed,
         std::nullopt,
         u"ClientUninstallNotInstallation"},
        {"another group's directory",
         settingsOf(u"INT"),
         defaultDirectory(u"TEST"),
         {},
         UninstallExitCode::Failed,
         std::nullopt,
         u"ClientUninstallNotInstallation"},
        {"a folder below the installation",
         settingsOf(u"TEST"),
         defaultDirectory(u"TEST").withName(u"sub"),
         {},
         UninstallExitCode::Failed,
         std::nullopt,
         u"ClientUninstallNotInstallation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScopedLogCapture capture;
        FakeUninstall system;
        system.settings = c.settings;
        system.folder = c.folder;
        system.recordDirectories = c.records;
        // Set for all cases, though only one record uses the short spelling. The path that reaches
        // the removal there must be the long form and not the text of the record.
        system.longForms = {{u"C:\\Users\\u\\AppData\\Roaming\\QUENBR~1\\QUENBR~2", defaultDirectory(u"TEST")}};
        EXPECT_EQ(runClientUninstall(system, false), c.code);
        EXPECT_EQ(system.removed, c.removed);
        // An assertion that stops the case, because the next line reads the first box.
        ASSERT_EQ(system.shown.size(), 1u);
        EXPECT_EQ(system.shown[0].key, Text(c.box));
        // Searches by prefix, since the entry goes on with the group name.
        const bool mutexTaken = std::find_if(system.calls.begin(), system.calls.end(), [](const Text& call) {
                                    return call.rfind(u"mutex", 0) == 0;
                                }) != system.calls.end();
        // A refusal takes nothing: not even the installer mutex.
        EXPECT_EQ(mutexTaken, c.removed.has_value());
        if (!c.removed) {
            EXPECT_TRUE(capture.sender().contains(u"Refuses to uninstall"));
        }
    }
}

// Mutex names compare case-sensitively, keys and folders ignoring case: a group in other
// letter case is refused, never taken for the other spelling's installation.
// The client's own exe, moved out of the installation before the removal, goes back
// when the removal fails, so that the installation left behind still starts; after a
// removal that returns it stays moved, and an exe that could not be moved is not put
// back either.
TEST(ClientOwnExe, IsPutBackWhenTheRemovalFails) {
    // moved says whether the exe could be put aside, fails whether the removal throws; calls is
    // the full sequence expected from these two.
    struct Case {
        const char* name;
        bool moved;
        bool fails;
        std::vector<Text> calls;
    };
    // The exe is put aside before the removal starts in all three cases. Only a failed removal of
    // an exe that was really moved adds the third call, and that call gets the path the exe was
    // moved to.
    const Case cases[] = {
        {"removed", true, false, {u"aside", u"remove"}},
        {"the removal fails", true, true, {u"aside", u"remove", u"back C:\\T\\lum1.tmp"}},
        {"the exe stayed and the removal fails", false, true, {u"aside", u"remove"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Text> calls;
        // The three callables are, in order, the removal, the step that moves the exe aside and
        // returns its new path or nothing, and the step that puts it back from that path.
        const auto run = [&] {
            return removeWithOwnExeAside(
                [&] {
                    calls.emplace_back(u"remove");
                    if (c.fails) throw OutOfMemoryError(Text(u"Out of memory!"));
                    return 7;
                },
                [&]() -> std::optional<Text> {
                    calls.emplace_back(u"aside");
                    return c.moved ? std::optional<Text>(u"C:\\T\\lum1.tmp") : std::nullopt;
                },
                [&](const Text& moved) { calls.push_back(u"back " + moved); });
        };
        // The removal's exception must still reach the caller after the exe was put back, so that
        // the run can report the failure.
        if (c.fails) {
            EXPECT_THROW(run(), OutOfMemoryError);
        } else {
            // The result pairs the removal's return value with the path of the moved exe, which
            // the caller needs because that file is still there. The path is fixed here because
            // the one case that succeeds also moves the exe; a success without a move would need
            // its own expectation.
            const auto result = run();
            EXPECT_EQ(result.first, 7);
            EXPECT_EQ(result.second, std::optional<Text>(u"C:\\T\\lum1.tmp"));
        }
        EXPECT_EQ(calls, c.calls);
    }
}

// Two spellings of one group would share folders and registry keys but hold different mutexes, so
// two runs could work on the same installation at once. The function returns the spelling that the
// group collides with, or nothing when the group can be used.
TEST(ClientGroupSpelling, AGroupInOtherLetterCaseIsRefused) {
    const Text product = u"Quenbrook Streaming Services";
    struct Case {
        const char* what;
        Text group;
        std::vector<Text> registered;
        std::optional<Text> collides;
    };
    // Known spellings come from two sources: the build's own groups, which collide even with an
    // empty registry (test against TEST), and the registered product names. For those the product
    // part is compared ignoring case and the rest is the group, so "quenbrook streaming
    // servicesBeta" gives Beta, which collides with beta but not with Beta. The rest must match as
    // a whole: beta2 is another group.
    const Case cases[] = {
        {"the plain product", u"", {product, product + u"TEST"}, std::nullopt},
        {"a group as the registry spells it", u"TEST", {product + u"TEST"}, std::nullopt},
        {"a build group with its own identifiers in other case", u"test", {}, Text(u"TEST")},
        {"mixed case of another build group", u"Int", {}, Text(u"INT")},
        {"a build group in its own spelling", u"HEAD", {}, std::nullopt},
        {"a group of another build, as the registry spells it", u"Beta", {product + u"Beta"}, std::nullopt},
        {"that group in other case", u"beta", {u"quenbrook streaming servicesBeta"}, Text(u"Beta")},
        {"the registry spells the product name in other case, the group alike",
         u"Beta",
         {u"QUENBROOK STREAMING SERVICESBeta"},
         std::nullopt},
        {"an unrelated key", u"beta", {u"Other Product", product + u"beta2"}, std::nullopt},
        {"digits have no case", u"2B", {product + u"2B"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(collidingGroupSpelling(c.group, c.registered), c.collides);

        // The run refuses before it reads the group's record or takes any mutex.
        testing::ScopedLogCapture capture;
        // Settings and folder agree with the group and there is no record, so the spelling is the
        // one thing that can make this run refuse.
        FakeUninstall system;
        system.settings = settingsOf(c.group);
        system.folder = defaultDirectory(c.group);
        system.registered = c.registered;
        const UninstallExitCode code = runClientUninstall(system, true);
        EXPECT_EQ(code, c.collides ? UninstallExitCode::Failed : UninstallExitCode::Removed);
        if (c.collides) {
            // The only context made is the plain product's, with an empty group, which serves to
            // show the box. Neither the refused group's context nor a mutex appears in the list.
            EXPECT_EQ(system.calls, (std::vector<Text>{u"context "}));
            ASSERT_EQ(system.shown.size(), 1u);
            EXPECT_EQ(system.shown[0].key, Text(u"ClientUninstallBadSettings"));
            EXPECT_TRUE(capture.sender().contains(u"in other letter case"));
        }
    }
}

// A protected-mode installation's uninstall entry starts the client's copy outside
// LocalAppDataLow, in the folder that the record names as its uninstaller's.
TEST(ClientUninstallRun, AProtectedModeInstallationIsRemovedByItsUninstallerCopy) {
    // The record's InstallDir is the low folder and its UninstallerDir is the copy's. The run may
    // start from either, but what it removes is the low folder.
    const FilePath low(u"C:\\Users\\u\\AppData\\LocalLow");
    const FilePath copy(u"C:\\Users\\u\\AppData\\Local\\Quenbrook\\Quenbrook Streaming ServicesTEST");
    struct Case {
        const char* what;
        FilePath folder;
        std::optional<Text> uninstallerDir;
        UninstallExitCode code;
    };
    // The copy is accepted only because the record names its folder. The same folder without
    // UninstallerDir is refused, and so is a third folder even though the record names a copy.
    const Case cases[] = {
        {"the copy", copy, copy.text(), UninstallExitCode::Removed},
        {"the copy, named in other case by the record", copy, toLowerCase(copy.text()), UninstallExitCode::Removed},
        {"the installed client itself", low, copy.text(), UninstallExitCode::Removed},
        {"a copy that the record does not name", copy, std::nullopt, UninstallExitCode::Failed},
        {"a copy elsewhere", FilePath(u"C:\\Users\\u\\Downloads"), copy.text(), UninstallExitCode::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScopedLogCapture capture;
        FakeUninstall system;
        system.settings = settingsOf(u"TEST");
        system.folder = c.folder;
        system.recordDirectories = {{u"TEST", low.text()}};
        // Without a directory in the case the map stays empty, and the fake's record then has no
        // UninstallerDir attribute at all.
        if (c.uninstallerDir) system.uninstallerDirectories = {{u"TEST", *c.uninstallerDir}};
        EXPECT_EQ(runClientUninstall(system, true), c.code);
        if (c.code == UninstallExitCode::Removed) {
            // The target is the installation in both accepted situations, even when the program
            // runs from the copy. The copy's folder is handed over separately, so that the removal
            // knows about it as well.
            EXPECT_EQ(system.removed, low);
            EXPECT_EQ(system.removedUninstaller, copy);
        } else {
            EXPECT_EQ(system.removed, std::nullopt);
        }
    }
}

// Compares the complete list of calls, so an extra or misplaced step fails as well. If the removal
// came before the mutex, it could run beside an installer that is working on the same files.
TEST(ClientUninstallRun, TheMutexComesBeforeTheRemovalAndAHeldOneRefuses) {
    FakeUninstall system;
    system.settings = settingsOf(u"TEST");
    system.folder = defaultDirectory(u"TEST");
    EXPECT_EQ(runClientUninstall(system, false), UninstallExitCode::Removed);
    EXPECT_EQ(system.calls, (std::vector<Text>{u"context TEST", u"mutex TEST", u"remove TEST"}));

    FakeUninstall busy;
    busy.settings = settingsOf(u"TEST");
    busy.folder = defaultDirectory(u"TEST");
    // A held mutex gives Refused and not Failed, so a caller can tell an installation that is busy
    // from one that could not be removed.
    busy.mutexFree = false;
    EXPECT_EQ(runClientUninstall(busy, false), UninstallExitCode::Refused);
    EXPECT_FALSE(busy.removed);
    ASSERT_EQ(busy.shown.size(), 1u);
    EXPECT_EQ(busy.shown[0].key, Text(u"AlreadyInstalling"));
}

// The leftovers alone decide the exit code and the message key. uninstallExitCode is also called
// directly, so that the function and the whole run cannot drift apart.
TEST(ClientUninstallRun, TheBoxAndTheCodeSayWhatWaits) {
    struct Case {
        UninstallLeftovers outcome;
        UninstallExitCode code;
        const char16_t* box;
    };
    // The order of precedence is: a path that stays, then a kept folder, then entries that wait,
    // then a plain removal. So {2, 0, {}, {App}} gives RemovedFolderKept and not RemovedLater,
    // while its box still mentions the restart.
    const Case cases[] = {
        {{0, 0, {}}, UninstallExitCode::Removed, u"ClientUninstalled"},
        {{3, 0, {}}, UninstallExitCode::RemovedLater, u"ClientUninstalledAtRestart"},
        {{0, 2, {}}, UninstallExitCode::RemovedLater, u"ClientUninstalledAtLogon"},
        {{1, 1, {}}, UninstallExitCode::RemovedLater, u"ClientUninstalledAtRestartAndLogon"},
        // Neither deleted nor left for later: not removed, and the box names the path.
        {{1, 1, {u"C:\\App\\held.dll"}}, UninstallExitCode::Failed, u"ClientUninstallFailed"},
        // A folder that holds a user's file stays, and is not promised for later.
        {{0, 0, {}, {u"C:\\App"}}, UninstallExitCode::RemovedFolderKept, u"ClientUninstalledFolderKept"},
        {{2, 0, {}, {u"C:\\App"}}, UninstallExitCode::RemovedFolderKept, u"ClientUninstalledAtRestartFolderKept"},
        {{0, 1, {}, {u"C:\\App", u"C:\\Menu"}},
         UninstallExitCode::RemovedFolderKept,
         u"ClientUninstalledAtLogonFolderKept"},
        // What stays for good outweighs a kept folder.
        {{0, 0, {u"C:\\App\\held.dll"}, {u"C:\\App"}}, UninstallExitCode::Failed, u"ClientUninstallFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.box));
        FakeUninstall system;
        system.outcome = c.outcome;
        EXPECT_EQ(runClientUninstall(system, true), c.code);
        ASSERT_EQ(system.shown.size(), 1u);
        EXPECT_EQ(system.shown[0].key, Text(c.box));
        EXPECT_EQ(uninstallExitCode(c.outcome), c.code);
        // Takes the staying paths if there are any, otherwise the kept folders; with neither, the
        // loop does not run. The second parameter of the message carries the paths, and with two
        // kept folders both have to be found in that one parameter.
        for (const Text& path : c.outcome.staying.empty() ? c.outcome.keptFolders : c.outcome.staying) {
            ASSERT_EQ(system.shown[0].parameters.size(), 2u);
            EXPECT_NE(system.shown[0].parameters[1]->find(path), Text::npos);
        }
    }
}

// A folder goes at the restart or the next logon only when it is empty by then: when
// everything in it is itself listed to go.
TEST(ClientUninstallLeftovers, AFolderThatHoldsWhatIsNotListedStays) {
    // What the folders hold now (absolute paths).
    const std::map<Text, std::vector<Text>> contents = {
        {u"C:\\App", {u"C:\\App\\held.dll", u"C:\\App\\LUMOPROGRAM-X", u"C:\\App\\lum1A2B.tmp"}},
        {u"C:\\App\\LUMOPROGRAM-X", {u"C:\\App\\LUMOPROGRAM-X\\p.dat"}},
        {u"C:\\Mine", {u"C:\\Mine\\held.dll", u"C:\\Mine\\notes.txt"}},
        {u"C:\\Deep", {u"C:\\Deep\\Sub"}},
        {u"C:\\Deep\\Sub", {u"C:\\Deep\\Sub\\photo.jpg"}},
        {u"C:\\Empty", {}},
    };
    // Plays the directory listing. It compares paths as FilePath values because the pending
    // entries may spell a folder differently from the map. A folder that is not in the map gives
    // an empty list, which is how a folder that is already gone looks to the function.
    const auto listing = [&](TextView folder) {
        for (const auto& [path, children] : contents) {
            if (FilePath(path) == FilePath(folder)) return children;
        }
        return std::vector<Text>{};
    };
    struct Case {
        const char* what;
        // An entry is one letter followed by a path: f for a file, d for a folder. Results use the
        // same form, so a folder that stays is returned with its d.
        std::vector<Text> pending;
        std::vector<Text> staying;
    };
    // A folder may go when all its children are listed and no listed subfolder stays. In the third
    // case p.dat is not listed, so LUMOPROGRAM-X stays, and App stays with it although App's three
    // children are all listed. For Deep it is enough that Sub is not listed. The second case also
    // needs the path with ".." resolved before it is compared.
    const Case cases[] = {
        {"everything in it is listed, a subfolder too",
         {u"fC:\\App\\held.dll", u"fC:\\App\\LUMOPROGRAM-X\\p.dat", u"dC:\\App\\LUMOPROGRAM-X",
          u"fC:\\App\\lum1A2B.tmp", u"dC:\\App"},
         {}},
        {"listed in other letter case",
         {u"fc:\\app\\HELD.DLL", u"fC:\\App\\lumolauncher\\..\\lum1A2B.tmp", u"fC:\\APP\\LUMOPROGRAM-X\\P.DAT",
          u"dC:\\App\\LUMOPROGRAM-x", u"dC:\\App"},
         {}},
        {"a subfolder that stays keeps its parent",
         {u"fC:\\App\\held.dll", u"dC:\\App\\LUMOPROGRAM-X", u"fC:\\App\\lum1A2B.tmp", u"dC:\\App"},
         {u"dC:\\App\\LUMOPROGRAM-X", u"dC:\\App"}},
        {"a user's file beside a held one", {u"fC:\\Mine\\held.dll", u"dC:\\Mine"}, {u"dC:\\Mine"}},
        {"a user's file two levels down", {u"dC:\\Deep"}, {u"dC:\\Deep"}},
        {"an empty folder", {u"dC:\\Empty"}, {}},
        {"a folder that is gone already", {u"dC:\\Gone"}, {}},
        {"files only", {u"fC:\\Mine\\held.dll"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares the order too: the folders that stay come back in the order in which they were
        // pending.
        EXPECT_EQ(foldersThatStay(c.pending, listing), c.staying);
    }
}

// Nothing thrown by a step may leave the run. It has to end in a logged error and the failure
// code, with the best box that can still be shown.
TEST(ClientUninstallRun, WhateverEscapesAStepGivesTwoAndABox) {
    struct Case {
        const char* what;
        bool duringRemoval;  // else while reading the text table
        std::function<void()> raise;
        bool silent;
        size_t localizedBoxes;
        size_t plainBoxes;
    };
    // Once the context exists, the box comes from the text table. When making the context is what
    // failed, there are no texts to use, so a plain box takes its place, and a silent run shows
    // none. The thrown 7 is not derived from std::exception, so a handler for that type would miss
    // it.
    const Case cases[] = {
        {"an ordinary failure in the removal", true, [] { throw RuntimeFailure(Text(u"broken")); }, false, 1, 0},
        {"memory running out in the removal", true, [] { throw std::bad_alloc(); }, false, 1, 0},
        {"a thrown value of no exception type", true, [] { throw 7; }, false, 1, 0},
        {"an unreadable text table", false, [] { throw IoFailure(Text(u"no resource")); }, false, 0, 1},
        {"an unreadable text table, silent", false, [] { throw IoFailure(Text(u"no resource")); }, true, 0, 0},
        {"a standard exception before the context", false, [] { throw std::runtime_error("odd"); }, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScopedLogCapture capture;
        FakeUninstall system;
        (c.duringRemoval ? system.failDuringRemoval : system.failReadingTable) = c.raise;
        EXPECT_EQ(runClientUninstall(system, c.silent), UninstallExitCode::Failed);
        // The log entry is required in the silent case too, where it is the one trace of the
        // reason besides the exit code.
        EXPECT_TRUE(loggedAsError(capture, u"Caught on toplevel"));
        ASSERT_EQ(system.shown.size(), c.localizedBoxes);
        if (c.localizedBoxes > 0) {
            // All three failures in the removal give the same message key, whatever was thrown.
            EXPECT_EQ(system.shown[0].key, Text(u"ClientUninstallFailed"));
        }
        ASSERT_EQ(system.plain.size(), c.plainBoxes);
        if (c.plainBoxes > 0) {
            EXPECT_NE(system.plain[0].find(u"could not be removed"), Text::npos);
        }
    }
}

// What the system did with the leftovers, and what the box and the exit code then say.
TEST(ClientUninstallLeftovers, TheOwnExeIsNotCountedAndWhatTheSystemRefusedGoesAtTheNextLogon) {
    // Entries in the same form as above, f for a file and d for a folder. The own entry is the
    // client's exe after it was moved aside, and it is not counted among what the user is told
    // about.
    const Text own = u"fC:\\T\\lum1A2B.exe";
    const Text held = u"fC:\\App\\held.dll";
    const Text folder = u"dC:\\App";
    const Text runOnce = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    // A temporary folder so deep that no command naming a program in it fits into 259
    // characters; its 8.3 form does.
    const Text deep = u"C:\\Users\\" + Text(230, u'n') + u"\\Temp";
    // The folder has 9 + 230 + 5 = 244 characters and the exe name with its backslash 12, which
    // makes 256. With the 14 of " -cleanup:TEST" the command would have 270, above 259, so the
    // long spelling cannot be used.
    const Text deepOwn = u"f" + deep + u"\\lum1A2B.exe";
    // A cleaner has the path of its file and the spelling used in the command. They are equal
    // here; in the short copy below the command uses the 8.3 form while the cleanup list keeps the
    // long path.
    const LogonCleaner copy{u"C:\\T\\lumC0DE.exe", u"C:\\T\\lumC0DE.exe"};
    const LogonCleaner shortCopy{deep + u"\\lumC0DE.exe", u"C:\\Users\\NNNNNN~1\\Temp\\lumC0DE.exe"};
    // scheduled is what the system took for the restart and refused is what it did not; the two
    // lists become the removal outcome below. The fields from atRestart on are expectations.
    struct Case {
        const char* what;
        std::vector<Text> scheduled;
        std::vector<Text> refused;
        std::optional<Text> ownEntry;
        std::optional<Text> ownShort;      // the 8.3 form of the moved exe
        std::optional<LogonCleaner> copy;  // what copying the exe gives
        size_t atRestart;
        size_t atLogon;
        std::vector<Text> staying;
        std::optional<Text> command;  // the RunOnce command written
        std::vector<Text> listed;
        UninstallExitCode code;
    };
    // The moved exe can clean at the logon only if it is not itself due to go at the restart;
    // otherwise, or when no spelling of it fits, a copy does it. The cleaner's own entry is put on
    // the list but not counted: {held, folder, own} gives a list of three and atLogon 2. Without
    // any cleaner nothing is written, and the refused path is reported as staying, without its
    // letter.
    const Case cases[] = {
        {"only the own exe waits for the restart",
         {own},
         {},
         own,
         std::nullopt,
         std::nullopt,
         0,
         0,
         {},
         std::nullopt,
         {},
         UninstallExitCode::Removed},
        {"an administrator: everything waits for the restart",
         {held, folder, own},
         {},
         own,
         std::nullopt,
         std::nullopt,
         2,
         0,
         {},
         std::nullopt,
         {},
         UninstallExitCode::RemovedLater},
        {"a standard account: the moved exe cleans at the next logon",
         {},
         {held, folder, own},
         own,
         std::nullopt,
         std::nullopt,
         0,
         2,
         {},
         Text(u"C:\\T\\lum1A2B.exe -cleanup:TEST"),
         {held, folder, own},
         UninstallExitCode::RemovedLater},
        {"a standard account with a deep temporary folder: the moved exe is named by its 8.3 form",
         {},
         {held, deepOwn},
         deepOwn,
         Text(u"C:\\Users\\NNNNNN~1\\Temp\\lum1A2B.exe"),
         std::nullopt,
         0,
         1,
         {},
         Text(u"C:\\Users\\NNNNNN~1\\Temp\\lum1A2B.exe -cleanup:TEST"),
         {held, deepOwn},
         UninstallExitCode::RemovedLater},
        {"the moved exe has no spelling that Windows starts: a copy named by its 8.3 form cleans",
         {},
         {held, deepOwn},
         deepOwn,
         std::nullopt,
         shortCopy,
         0,
         1,
         {},
         Text(u"C:\\Users\\NNNNNN~1\\Temp\\lumC0DE.exe -cleanup:TEST"),
         {held, deepOwn, u"f" + shortCopy.path},
         UninstallExitCode::RemovedLater},
        {"a standard account, the exe not moved: a copy cleans",
         {},
         {held},
         std::nullopt,
         std::nullopt,
         copy,
         0,
         1,
         {},
         Text(u"C:\\T\\lumC0DE.exe -cleanup:TEST"),
         {held, u"fC:\\T\\lumC0DE.exe"},
         UninstallExitCode::RemovedLater},
        {"the own exe waits for the restart, the rest was refused: a copy cleans",
         {own},
         {held},
         own,
         std::nullopt,
         copy,
         0,
         1,
         {},
         Text(u"C:\\T\\lumC0DE.exe -cleanup:TEST"),
         {held, u"fC:\\T\\lumC0DE.exe"},
         UninstallExitCode::RemovedLater},
        {"no cleaner can be made: what was refused stays",
         {},
         {held},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         0,
         0,
         {u"C:\\App\\held.dll"},
         std::nullopt,
         {},
         UninstallExitCode::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh registry for each case, so that a command or a list written by one case cannot
        // satisfy the next.
        testing::MemoryRegistry registry;
        RemovalOutcome removal;
        removal.scheduled = c.scheduled;
        removal.notDeferred = c.refused;
        // The first callback says how the moved exe can be named in a RunOnce command, if at all,
        // and uses the real length rule; the second provides the copy. Giving nothing from both is
        // how the last case leaves the run without a cleaner.
        const UninstallLeftovers leftovers = handOverClientLeftovers(
            registry, registry.root(), u"TEST", removal, c.ownEntry,
            [&](TextView path) { return runOnceCleanerSpelling(u"TEST", path, c.ownShort); }, [&] { return c.copy; });
        EXPECT_EQ(leftovers.atRestart, c.atRestart);
        EXPECT_EQ(leftovers.atLogon, c.atLogon);
        EXPECT_EQ(leftovers.staying, c.staying);
        // The value is named after the product with its group, so that the cleanups of two groups
        // do not overwrite each other. When no cleaner is expected, the value must not exist.
        EXPECT_EQ(registry.stringAt(runOnce, u"Quenbrook Streaming ServicesTEST cleanup"), c.command);
        // Reads the list back through the function that the logon side uses. It has to be empty
        // when no command was written, since nothing would ever work it off.
        EXPECT_EQ(entriesForNextLogon(registry, registry.root(), u"TEST"), c.listed);
        if (c.command) {
            EXPECT_LE(c.command->size(), kMaxRunOnceCommand);
        }

        // The run's box and exit code for these leftovers.
        FakeUninstall system;
        system.outcome = leftovers;
        EXPECT_EQ(runClientUninstall(system, true), c.code);
    }
}

}  // namespace
}  // namespace kelvane::app
