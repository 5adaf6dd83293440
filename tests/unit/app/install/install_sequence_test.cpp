// The install sequence against fake services and an in-memory file system: the order
// of what it does, the exit code of each way it can end, and what a failure takes back.
#include "app/install/install_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/registration/names.h"
#include "app/removal/logon_cleanup.h"
#include "capture_sender.h"
#include "install_fakes.h"
#include "support/strings.h"
#include "ui/message_box_codes.h"

namespace kelvane::app {

// googletest looks PrintTo up through the namespace of the argument's type, so this has to stay
// outside the unnamed namespace below to be found. A failed comparison then shows the exit code's
// number.
void PrintTo(ExitCode code, std::ostream* out) {
    *out << exitCodeValue(code);
}

namespace {

using kelvane::testing::FakeServices;
using kelvane::testing::ScopedLogCapture;
using kelvane::testing::str;
namespace Answer = ui::MessageBoxResult;

// Where an ordinary run for the group TEST installs. The group name follows the folder name with
// no separator. A protected-mode run uses other folders, so its test builds its own paths.
const std::string kDir = "C:\\Users\\u\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming ServicesTEST";
const std::string kMenu =
    "C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Quenbrook Streaming ServicesTEST";

// A file that cannot be opened gives an empty vector and no error, so a caller has to check for
// that, as SetUp() does. The path is opened as it stands; SetUp() has already put the Wine drive
// in front.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    return bytes;
}

// The order of the two entries matters to the tests. The truncation test cuts into the second
// entry, so the first must be one that is already written by then, and the test of a skipped file
// expects the second to be written after the first was given up. The one-byte content A is what
// the retry test reads back.
std::vector<uint8_t> testPackage() {
    LumoBuffer package;
    writePackageEntry(u"tiv-1002012-0-a.dll", package, std::vector<uint8_t>{'A'}, 1265041888000);
    writePackageEntry(u"QuenbrookClient.exe", package, std::vector<uint8_t>{'M', 'Z'}, 1265041888000);
    return package.takeAll();
}

// One run of the real steps over the fakes, with the text table of the group TEST.
class Sequence : public ::testing::Test {
protected:
    // googletest calls this once before each test. Tests with several rounds call it again
    // themselves right after assigning a new FakeServices, because that assignment drops the text
    // table, the package and the base folders set here.
    void SetUp() override {
        std::string path = KELVANE_TEXTTABLE_TEST_BIN;
#ifdef _WIN32
        if (!path.empty() && path[0] == '/') path = "Z:" + path;  // the Unix root under Wine
#endif
        services.textTable = fileBytes(path);
        ASSERT_FALSE(services.textTable.empty()) << path;
        services.package = testPackage();
        // Folders taken as present before the run. They are not among the folders a run leaves: a
        // full run lists Quenbrook and kDir below Roaming, but not Roaming itself. A test that
        // installs elsewhere has to add its own base.
        services.files.bases = {"C:\\Users\\u\\AppData\\Roaming", str(*services.programs)};
    }

    // The options are the sole input that changes from call to call; the rest comes from the
    // fixture. installerRun is still there when the run is over, so a test can read from its
    // context what the run loaded, such as the licence texts.
    ExitCode run(const OptionsMap& options) {
        return runInstallation(options, installerRun, services);
    }

    // The paths come in the order of the container. The full run expects them sorted by character
    // value, which puts the start-menu paths before those of kDir and QuenbrookClient.exe before
    // eula.rtf, since capitals sort before small letters.
    std::vector<std::string> leftFiles() const {
        std::vector<std::string> out;
        for (const auto& [path, bytes] : services.files.files) out.push_back(path);
        return out;
    }
    std::vector<std::string> leftFolders() const {
        return std::vector<std::string>(services.files.folders.begin(), services.files.folders.end());
    }
    // Looks for the key alone. A test that cares about the values has to read them with
    // stringAt().
    bool recordWritten() {
        return services.registryFake.exists(u"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST\\Demo Version");
    }
    bool saw(const std::string& call) const {
        return std::find(services.calls.begin(), services.calls.end(), call) != services.calls.end();
    }

    // The value is empty for an option that counts by being there. Both sets name an accepted
    // licence, so neither run needs the licence dialog; they differ in silent alone.
    const OptionsMap silentAccepted = {{u"silent", u""}, {u"eulaaccepted", u"0905190.en"}};
    const OptionsMap interactiveAccepted = {{u"eulaaccepted", u"0905190.en"}};

    // Declared before the services, so it is constructed before them and destroyed after them, and
    // the log is captured for as long as they exist.
    ScopedLogCapture capture;
    FakeServices services;
    InstallerRun installerRun;
};

// The whole list of calls is compared, so a step that is added, dropped or moved fails here, not
// just one that goes wrong.
TEST_F(Sequence, AFullRunDoesEachStepInItsOrder) {
    EXPECT_EQ(run(interactiveAccepted), ExitCode::Installed);
    // The order holds several rules. The mutex is taken before the running client is stopped and
    // the previous installation set aside. The backup is kept until the links are saved, so a
    // failure up to then can still put it back, and it is deleted while the mutex is held. The
    // client starts after the mutex is released.
    const std::vector<std::string> expected = {
        "package resource",
        "take mutex TEST",
        "stop client TEST",
        "recover backup TEST",
        "set aside TEST from " + kDir,
        "programs folder",
        "enter folder Quenbrook Streaming ServicesTEST",
        "save link Quenbrook Streaming ServicesTEST.lnk",
        "save link License.lnk",
        "save link Uninstall Quenbrook Streaming ServicesTEST.lnk",
        "backup deleted",
        "release mutex",
        "start client \"" + kDir + "\\QuenbrookClient.exe\" -inv:installer -afterinstall:dialog",
    };
    EXPECT_EQ(services.calls, expected);
    EXPECT_TRUE(services.messages.empty());
    EXPECT_EQ(leftFiles(), (std::vector<std::string>{
                               kMenu + "\\License.lnk",
                               kMenu + "\\Quenbrook Streaming ServicesTEST.lnk",
                               kMenu + "\\Uninstall Quenbrook Streaming ServicesTEST.lnk",
                               kDir + "\\QuenbrookClient.exe",
                               kDir + "\\eula.rtf",
                               kDir + "\\lumolauncher-global.txt",
                               kDir + "\\tiv-1002012-0-a.dll",
                           }));
    // The run made the Quenbrook folder as well as the installation folder inside it, so both
    // count as its own, and both would have to go in a rollback.
    EXPECT_EQ(leftFolders(), (std::vector<std::string>{kMenu, "C:\\Users\\u\\AppData\\Roaming\\Quenbrook", kDir}));
    // The uninstall entry comes before the shortcuts, the record after them.
    EXPECT_TRUE(services.registryFake.exists(
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenbrook Streaming ServicesTEST"));
    // The method tells where the acceptance came from. Here it was the eulaaccepted option; a
    // licence from browser storage and one accepted in the dialog give other values in the tests
    // below.
    EXPECT_EQ(services.registryFake.stringAt(u"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST\\Demo Version",
                                             u"EulaMethod"),
              std::optional<Text>(u"installercmdline"));
    EXPECT_EQ(services.files.files.at(kDir + "\\lumolauncher-global.txt"), "\xef\xbb\xbfgroup:TEST\r\n");
    // The assertion ends the test if the context is missing. The context belongs to installerRun
    // and not to the finished sequence, so it can still be read here.
    ASSERT_NE(installerRun.context, nullptr);
    EXPECT_FALSE(services.mutexHeld);
}

TEST_F(Sequence, ALicenceFoundInBrowserStorageIsInstalledAndRecordedWithItsMethod) {
    // The folder in which the search of browser storage has to find the file: below the roaming
    // folder of the fake storage and inside the folder named after the vendor's web host.
    const Text site = Text(kelvane::testing::MemoryStorage::kRoaming) +
                      u"\\Macromedia\\Flash Player\\#SharedObjects\\R1\\" + vendorWebHost() +
                      u"\\plugin\\autoinstall\\lumoeula.swf";
    // What was accepted, and when, stands in the file's name: the prefix, a time 60000 before the
    // fake's present, and the licence id. The id 0810240.de comes out again below as EulaId.
    services.storage.addFile(site + u"\\lumoeula_" + decimalText(kelvane::testing::kFakeNow - 60000) +
                             u"_0810240.de.sol");
    // The options name no licence. Without the stored file the same options end with
    // LicenceDeclined, as a later test shows, so the success here comes from the file.
    ASSERT_EQ(run({{u"silent", u""}}), ExitCode::Installed);
    const Text record = u"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST\\Demo Version";
    EXPECT_EQ(services.registryFake.stringAt(record, u"EulaId"), std::optional<Text>(u"0810240.de"));
    EXPECT_EQ(services.registryFake.stringAt(record, u"EulaMethod"), std::optional<Text>(u"installerflashcookie"));
    // The installed text has to be the one for the licence that was found, the German one, and not
    // simply the text of some default licence.
    EXPECT_EQ(services.files.files.at(kDir + "\\eula.rtf"), str(installerRun.context->licenceTexts.at(u"0810240.de")));
    // No dialog: the stored acceptance counts.
    EXPECT_FALSE(std::any_of(services.calls.begin(), services.calls.end(),
                             [](const std::string& call) { return call.rfind("licence dialog", 0) == 0; }));
}

TEST_F(Sequence, ShortcutsPointIntoTheInstallationDirectory) {
    ASSERT_EQ(run(silentAccepted), ExitCode::Installed);
    const ShortcutLink& program = services.links.at("Quenbrook Streaming ServicesTEST.lnk");
    EXPECT_EQ(program.target, std::optional<Text>(ascii(kDir + "\\QuenbrookClient.exe")));
    EXPECT_EQ(program.arguments, std::optional<Text>(u"-inv:startmenu"));
    EXPECT_EQ(program.workingDirectory, std::optional<Text>(ascii(kDir)));
    // The program link names no icon of its own. The uninstall link has the same program as its
    // icon file but takes the icon with index 1, so the two can be told apart in the menu.
    EXPECT_EQ(program.iconPath, std::nullopt);
    const ShortcutLink& licence = services.links.at("License.lnk");
    EXPECT_EQ(licence.target, std::optional<Text>(ascii(kDir + "\\eula.rtf")));
    EXPECT_EQ(licence.arguments, std::nullopt);
    const ShortcutLink& uninstall = services.links.at("Uninstall Quenbrook Streaming ServicesTEST.lnk");
    // These are the arguments of the uninstall entry in the registry, -uninstall
    // -launchrunonce:false, with the origin -inv:startmenu in front. The program link has the
    // origin alone.
    EXPECT_EQ(uninstall.arguments, std::optional<Text>(u"-inv:startmenu -uninstall -launchrunonce:false"));
    EXPECT_EQ(uninstall.iconPath, std::optional<Text>(ascii(kDir + "\\QuenbrookClient.exe")));
    EXPECT_EQ(uninstall.iconIndex, 1);
}

// In protected mode the installation is in LocalAppDataLow, which low-integrity
// processes can write, and Windows runs the uninstall entry at medium integrity: the
// entry starts the client's copy in the user's local application data, or there is none.
TEST_F(Sequence, AProtectedModeUninstallEntryNamesNoProgramThatLowIntegrityCanReplace) {
    // The option pminstall changes the layout. The files go straight into LocalLow with no product
    // folder, while the copy that uninstalls gets the usual product folder below Local.
    const OptionsMap pm = {{u"silent", u""}, {u"eulaaccepted", u"0905190.en"}, {u"pminstall", u""}};
    const std::string low = "C:\\Users\\u\\AppData\\LocalLow";
    const std::string copy = "C:\\Users\\u\\AppData\\Local\\Quenbrook\\Quenbrook Streaming ServicesTEST";
    const Text entry = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenbrook Streaming ServicesTEST";
    const Text record = u"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST\\Demo Version";
    // Both folders have to be present before the run, the first for the installation and the
    // second for the client's copy.
    services.files.bases.insert(low);
    services.files.bases.insert("C:\\Users\\u\\AppData\\Local");
    ASSERT_EQ(run(pm), ExitCode::Installed);
    const std::optional<Text> command = services.registryFake.stringAt(entry, u"UninstallString");
    EXPECT_EQ(command, quoteArgument(ascii(copy + "\\QuenbrookClient.exe")) + u" -uninstall -launchrunonce:false");
    EXPECT_EQ(command->find(ascii(low)), Text::npos);
    EXPECT_EQ(services.files.files.at(copy + "\\QuenbrookClient.exe"),
              services.files.files.at(low + "\\QuenbrookClient.exe"));
    // The group's settings are put beside the copied client too, and not just the program.
    EXPECT_EQ(services.files.files.at(copy + "\\lumolauncher-global.txt"), "\xef\xbb\xbfgroup:TEST\r\n");
    // The record keeps the two places apart: InstallDir is the folder in LocalLow, and
    // UninstallerDir is the one with the copy.
    EXPECT_EQ(services.registryFake.stringAt(record, u"InstallDir"), std::optional<Text>(ascii(low)));
    EXPECT_EQ(services.registryFake.stringAt(record, u"UninstallerDir"), std::optional<Text>(ascii(copy)));

    // Without the user's local application data there is no entry at all.
    services = FakeServices();
    SetUp();
    services.files.bases.insert(low);
    // With no place for the copy the installation still succeeds. The run leaves the uninstall
    // entry out and logs that, and does not fall back on the client in LocalLow.
    services.localAppData.reset();
    ASSERT_EQ(run(pm), ExitCode::Installed);
    EXPECT_FALSE(services.registryFake.exists(entry));
    EXPECT_TRUE(capture.sender().contains(u"Writes no uninstall entry"));

    // An ordinary installation's entry starts the installed client, with no copy.
    services = FakeServices();
    SetUp();
    ASSERT_EQ(run(silentAccepted), ExitCode::Installed);
    EXPECT_EQ(services.registryFake.stringAt(entry, u"UninstallString"),
              quoteArgument(ascii(kDir + "\\QuenbrookClient.exe")) + u" -uninstall -launchrunonce:false");
    // UninstallerDir is recorded when there is a copy to find again. Here the entry starts the
    // client in kDir, so the value stays out.
    EXPECT_EQ(services.registryFake.stringAt(record, u"UninstallerDir"), std::nullopt);
}

// Every way a run can end: the exit code, the message it shows, and what is left of the
// run's files and folders (all of them, or none when it rolls back).
TEST_F(Sequence, EachEndingHasItsExitCodeAndRollsBackAsItsRuleSays) {
    struct Case {
        const char* name;
        std::function<void(FakeServices&)> arrange;
        OptionsMap options;
        ExitCode code;
        const char* message;  // text key of the last box shown, "" for none
        bool leavesFiles;     // the package files are still there afterwards
        // Judged by whether the run removed any file. It is false both for endings that come
        // before a write, such as the held mutex, and for those that keep what was written.
        bool rolledBack;
    };
    const OptionsMap silent = silentAccepted;
    const OptionsMap interactive = interactiveAccepted;
    const OptionsMap pm = {{u"silent", u""}, {u"eulaaccepted", u"0905190.en"}, {u"pminstall", u""}};
    // No case queues an answer for a box, and a step that fails then ends as it does on Abort. Two
    // pairs show that the same failure need not end alike. A missing programs folder keeps the
    // package files while a failed shortcut takes them back, and an unwritten record ends an
    // ordinary run with a rollback but leaves a protected-mode run installed, with the message
    // shown in both.
    const Case cases[] = {
        {"no installation directory", [](FakeServices& s) { s.appData.reset(); }, silent, ExitCode::InstallFailed,
         "ErrorLocatingAppDataDirectoy", false, false},
        {"silent without licence",
         [](FakeServices&) {},
         {{u"silent", u""}},
         ExitCode::LicenceDeclined,
         "",
         false,
         false},
        {"installer mutex held", [](FakeServices& s) { s.mutexHeldElsewhere = true; }, silent, ExitCode::AlreadyRunning,
         "AlreadyInstalling", false, false},
        {"licence declined",
         [](FakeServices& s) { s.licenceAccepted = false; },
         {},
         ExitCode::LicenceDeclined,
         "",
         false,
         false},
        {"directory not created", [](FakeServices& s) { s.files.failingNames = {"Quenbrook Streaming ServicesTEST"}; },
         silent, ExitCode::InstallFailed, "ErrorCreatingDirectory", false, false},
        {"file write aborted", [](FakeServices& s) { s.files.failingNames = {"eula.rtf"}; }, silent,
         ExitCode::InstallFailed, "ErrorWritingFile", false, true},
        {"programs folder, Abort", [](FakeServices& s) { s.programsMissing = -1; }, silent, ExitCode::InstallFailed,
         "ErrorLocatingProgramsDirectory", true, false},
        {"shortcut aborted", [](FakeServices& s) { s.failingShortcuts = {"License.lnk"}; }, silent,
         ExitCode::InstallFailed, "ErrorWritingFile", false, true},
        {"start-menu folder is a link", [](FakeServices& s) { s.startMenuIsLink = true; }, silent,
         ExitCode::InstallFailed, "ErrorWritingFile", false, true},
        {"record not written", [](FakeServices& s) { s.registryFake.refuseRecord = true; }, silent,
         ExitCode::InstallFailed, "ErrorWritingRegistry", false, true},
        {"record not written, protected mode", [](FakeServices& s) { s.registryFake.refuseRecord = true; }, pm,
         ExitCode::Installed, "ErrorWritingRegistry", true, false},
        {"client not started", [](FakeServices& s) { s.clientFails = true; }, interactive, ExitCode::Installed,
         "CouldNotExecute_program_errormsg", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new set of fakes for each case, so that files, calls and messages of one case cannot
        // satisfy the checks of the next.
        services = FakeServices();
        SetUp();
        installerRun = InstallerRun();
        // Has to follow the assignment and SetUp(): a fault arranged before them would be lost
        // with the old services.
        c.arrange(services);
        EXPECT_EQ(run(c.options), c.code);
        const std::string last = services.messages.empty() ? "" : services.messages.back();
        // A message starts with its text key, followed by a blank and the details, as in
        // "ErrorWritingFile {path,reason} 2/3". Cutting at the first blank leaves the key. With no
        // message find() gives npos, and the empty string stays empty.
        EXPECT_EQ(last.substr(0, last.find(' ')), c.message);
        // Compares the end of the path, because the protected-mode case installs into another
        // folder than kDir. The file is the first entry of the package, so it is there as soon as
        // writing has got past one file.
        const bool left = std::any_of(services.files.files.begin(), services.files.files.end(),
                                      [](const auto& file) { return file.first.ends_with("\\tiv-1002012-0-a.dll"); });
        EXPECT_EQ(left, c.leavesFiles);
        EXPECT_EQ(!services.files.removed.empty(), c.rolledBack);
        // A rollback covers the shortcuts and the folders too, so the whole file system has to be
        // empty again, apart from the base folders.
        if (c.rolledBack) {
            EXPECT_TRUE(services.files.files.empty());
            EXPECT_TRUE(services.files.folders.empty());
        }
    }
}

// What the removal of the previous installation set aside is put back, newest first,
// by the endings whose rule says so, after the rollback of this run's files; every
// other end deletes the backup. What the removal could not take away goes to the
// system once the run knows what it wrote (after the record when the run succeeds,
// after the rollback when it ends early), except a path this run wrote and the folders
// it wrote into; when the previous installation was put back it is part of that again.
TEST_F(Sequence, EndingsPutThePreviousInstallationBackOrDeleteItsBackupAndScheduleWhatIsLeft) {
    struct Case {
        const char* name;
        std::function<void(FakeServices&)> arrange;
        ExitCode code;
        std::vector<std::string> afterRemoval;  // the calls of backup and leftovers, in order
    };
    // A leftover is written as one letter and a path, f for a file and d for a folder. The run
    // writes the file in held again and installs into folder, so the installed case schedules
    // neither. That leaves old, moved and locked, in this order.
    const std::string held = "f" + kDir + "\\tiv-1002012-0-a.dll";
    const std::string old = "f" + kDir + "\\tiv-1002011-0-old.dll";
    const std::string moved = "fC:\\T\\lum1A2B.tmp";
    const std::string folder = "d" + kDir;
    const std::string locked = "fC:\\T\\backup\\1-client.exe";
    // Two parts are set aside, numbered in the order in which that happened. They come back in
    // reverse, 2 before 1, and the backup is reported as emptied after both are back.
    const std::vector<std::string> putBack = {"put back 2", "put back 1", "backup emptied"};
    // In the cases with putBack no schedule call follows, although the same leftovers are set up.
    // If one of them were handed to the system, it would delete a file that belongs to the
    // restored installation.
    const Case cases[] = {
        {"installed",
         [](FakeServices&) {},
         ExitCode::Installed,
         {"backup deleted", "schedule " + old, "schedule " + moved, "schedule " + locked}},
        {"file write aborted", [](FakeServices& s) { s.files.failingNames = {"eula.rtf"}; }, ExitCode::InstallFailed,
         putBack},
        {"shortcut aborted", [](FakeServices& s) { s.failingShortcuts = {"License.lnk"}; }, ExitCode::InstallFailed,
         putBack},
        {"start-menu folder is a link", [](FakeServices& s) { s.startMenuIsLink = true; }, ExitCode::InstallFailed,
         putBack},
        {"record not written", [](FakeServices& s) { s.registryFake.refuseRecord = true; }, ExitCode::InstallFailed,
         putBack},
        // Nothing of this run to take back, the previous installation put back.
        {"directory not created", [](FakeServices& s) { s.files.failingNames = {"Quenbrook Streaming ServicesTEST"}; },
         ExitCode::InstallFailed, putBack},
        {"programs folder, Abort", [](FakeServices& s) { s.programsMissing = -1; }, ExitCode::InstallFailed, putBack},
        // The removal stops at a part it cannot set aside: what it set aside before comes
        // back, and nothing of the new installation is written.
        {"a part cannot be set aside", [](FakeServices& s) { s.setAsideStopsAt = "C:\\held.dll"; },
         ExitCode::InstallFailed, putBack},
        // Refused before anything was removed: nothing set aside, nothing to schedule.
        {"installer mutex held", [](FakeServices& s) { s.mutexHeldElsewhere = true; }, ExitCode::AlreadyRunning, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = FakeServices();
        SetUp();
        installerRun = InstallerRun();
        for (const std::string& entry : {held, old, moved, folder}) services.leftovers.push_back(ascii(entry));
        // What deleting the backup cannot remove. It is known after the backup is deleted, so in
        // the installed case it comes last in the list, behind the leftovers of the removal. Where
        // the parts are put back it does not appear.
        services.backupLeftovers = {ascii(locked)};
        services.setAsideParts = 2;
        c.arrange(services);
        EXPECT_EQ(run(silentAccepted), c.code);
        std::vector<std::string> afterRemoval;
        for (const std::string& call : services.calls) {
            // Matches the start of the call. "backup " takes in both "backup deleted" and "backup
            // emptied", but not "recover backup TEST", which belongs to the time before the
            // removal.
            if (call.rfind("schedule ", 0) == 0 || call.rfind("put back ", 0) == 0 || call.rfind("backup ", 0) == 0) {
                afterRemoval.push_back(call);
            }
        }
        EXPECT_EQ(afterRemoval, c.afterRemoval);
        if (c.code == ExitCode::Installed) {
            // Handed over while the installer still holds its mutex, before the client starts.
            const auto at = [&](const std::string& call) {
                // The position of a call in the list. A call that was not made gives the length of
                // the list, so a missing schedule call fails the comparison below and does not
                // pass by accident.
                return std::find(services.calls.begin(), services.calls.end(), call) - services.calls.begin();
            };
            EXPECT_LT(at("schedule " + old), at("release mutex"));
        }
        if (c.afterRemoval == putBack) {
            // This run's files were taken back.
            EXPECT_TRUE(services.files.files.empty());
        }
        // Picks the case in which the removal itself stops. The user sees the box for a file that
        // cannot be written, with the path of the part and the system's reason; the numbers behind
        // the closing brace are cut off before comparing.
        if (services.setAsideStopsAt) {
            EXPECT_TRUE(services.files.removed.empty());  // nothing was written
            ASSERT_FALSE(services.messages.empty());
            EXPECT_EQ(services.messages.back().substr(0, services.messages.back().find('}') + 1),
                      "ErrorWritingFile {C:\\held.dll,Access is denied.}");
        }
    }
}

// When the system does not take a deletion for later, the run keeps the paths in the user's
// registry and leaves a RunOnce command that starts the client with -cleanup and the group. Both
// have to be right: the command without the list has nothing to delete, and the list without the
// command is not acted on.
TEST_F(Sequence, WhatTheSystemRefusesToDeferTheInstalledClientDeletesAtTheNextLogon) {
    const Text runOnce = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    const Text valueName = u"Quenbrook Streaming ServicesTEST cleanup";
    const std::string old = "f" + kDir + "\\tiv-1002011-0-old.dll";
    const std::string moved = "fC:\\T\\lum1A2B.tmp";
    struct Case {
        const char* name;
        std::function<void(FakeServices&)> arrange;
        ExitCode code;
        bool handedOver;  // else nothing is left to delete: the previous installation was put back
    };
    const Case cases[] = {
        {"installed", [](FakeServices&) {}, ExitCode::Installed, true},
        {"file write aborted, the previous installation put back with what its removal left",
         [](FakeServices& s) { s.files.failingNames = {"eula.rtf"}; }, ExitCode::InstallFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = FakeServices();
        SetUp();
        installerRun = InstallerRun();
        // A capture for each round, because the second round expects the absence of a line that
        // the first one logs.
        ScopedLogCapture log;
        services.refusesDeferral = true;  // a standard account
        for (const std::string& entry : {old, moved}) services.leftovers.push_back(ascii(entry));
        // An earlier run left a path for the next logon that this run writes again.
        const std::string rewritten = "f" + kDir + "\\tiv-1002012-0-a.dll";
        // Sets up the state that an earlier run leaves: a command that starts C:\T\earlier.exe and
        // a list with one path. The run has to deal with both and not just add to them.
        ASSERT_TRUE(scheduleAtNextLogon(services.registryFake, services.registryFake.root(), u"TEST",
                                        u"C:\\T\\earlier.exe", {ascii(rewritten)}));
        c.arrange(services);
        EXPECT_EQ(run(silentAccepted), c.code);
        const std::optional<Text> command = services.registryFake.stringAt(runOnce, valueName);
        if (c.handedOver) {
            // The command now starts the client that this run installed, in place of the earlier
            // program.
            EXPECT_EQ(command, Text(quoteArgument(ascii(kDir + "\\QuenbrookClient.exe")) + u" -cleanup:TEST"));
            // The path of the earlier run is gone from the list, because this run wrote that file
            // again. If it stayed, the cleanup would delete a file of the new installation at the
            // next logon.
            EXPECT_EQ(entriesForNextLogon(services.registryFake, services.registryFake.root(), u"TEST"),
                      (std::vector<Text>{ascii(old), ascii(moved)}));
            EXPECT_TRUE(log.sender().contains(u"Deletes C:\\T\\lum1A2B.tmp at the next logon of the user instead"));
        } else {
            // The earlier command and its list are gone as well. The restored installation may use
            // the same paths, so nothing may be left that would delete them.
            EXPECT_EQ(command, std::nullopt);
            EXPECT_EQ(entriesForNextLogon(services.registryFake, services.registryFake.root(), u"TEST"),
                      std::vector<Text>{});
            EXPECT_FALSE(log.sender().contains(u"Deletes C:\\T\\lum1A2B.tmp at the next logon"));
        }
    }
}

TEST_F(Sequence, AClientThatCouldNotStartIsReportedWithTheSystemTextOrNull) {
    const std::pair<std::optional<Text>, std::string> cases[] = {
        {Text(u"The system cannot find the file specified."), "The system cannot find the file specified."},
        {std::nullopt, "null"},
    };
    for (const auto& [systemText, shown] : cases) {
        SCOPED_TRACE(shown);
        services = FakeServices();
        SetUp();
        // The client is started last, after the backup is deleted and the mutex released. A
        // failure there comes too late to undo the installation, so the exit code stays Installed
        // and the box is all that tells of it, even in a silent run.
        services.clientFails = true;
        services.clientFailureText = systemText;
        EXPECT_EQ(run(silentAccepted), ExitCode::Installed);
        ASSERT_FALSE(services.messages.empty());
        EXPECT_EQ(services.messages.back(),
                  "CouldNotExecute_program_errormsg {" + kDir + "\\QuenbrookClient.exe," + shown + "} 0/0");
    }
}

TEST_F(Sequence, NothingIsChangedBeforeTheMutexAndNothingIsAskedBeforeTheLicence) {
    // A silent run without a licence ends before the mutex and before any write.
    EXPECT_EQ(run({{u"silent", u""}}), ExitCode::LicenceDeclined);
    // Not even the package resource is asked for, which is the first call of a full run.
    EXPECT_EQ(services.calls, std::vector<std::string>{});
    EXPECT_TRUE(services.files.folders.empty());
    EXPECT_TRUE(capture.sender().contains(u"Installer is silent so we cannot show an eula; exists"));
}

TEST_F(Sequence, AnInteractiveRunWithoutLicenceShowsTheDialogAfterTheMutex) {
    EXPECT_EQ(run({}), ExitCode::Installed);
    // An assertion and not an expectation, since the next lines index into the list. Index 0 is
    // the package resource.
    ASSERT_GE(services.calls.size(), 3u);
    EXPECT_EQ(services.calls[1], "take mutex TEST");
    // The dialog stands where a full run stops the client, so a user who declines has lost neither
    // the running client nor the previous installation.
    EXPECT_EQ(services.calls[2].rfind("licence dialog ", 0), 0u);
    // A licence accepted in the dialog is recorded as installer, where one given on the command
    // line is recorded as installercmdline.
    EXPECT_EQ(services.registryFake.stringAt(u"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST\\Demo Version",
                                             u"EulaMethod"),
              std::optional<Text>(u"installer"));
}

TEST_F(Sequence, AnExistingInstallationIsReinstalledOnlyOnYes) {
    const std::pair<int32_t, ExitCode> cases[] = {{Answer::Yes, ExitCode::Installed},
                                                  {Answer::No, ExitCode::ReinstallDeclined},
                                                  {Answer::Cancel, ExitCode::ReinstallDeclined}};
    for (const auto& [answer, code] : cases) {
        SCOPED_TRACE(answer);
        services = FakeServices();
        SetUp();
        // The record in the registry is what makes the run see an existing installation; no file
        // of it is set up. It names D:\old, yet after Yes the files are looked for in kDir, so the
        // old directory is not taken over.
        services.registryFake.putValue(u"Software\\Quenbrook\\Quenbrook Streaming ServicesTEST\\Demo Version",
                                       u"InstallDir", {kStringValueType, u"D:\\old"});
        // Cancel counts as No here. Either ends the run with ReinstallDeclined before a file is
        // written.
        services.answers[u"Reinstall"] = {answer};
        EXPECT_EQ(run(interactiveAccepted), code);
        EXPECT_EQ(services.files.files.count(kDir + "\\eula.rtf"), code == ExitCode::Installed ? 1u : 0u);
    }
}

TEST_F(Sequence, AFailedFileWriteIsRetriedOrSkippedAsTheUserAnswers) {
    services.files.failingNames = {"tiv-1002012-0-a.dll"};
    // Limits the failure to one attempt, so the write that follows Retry succeeds. Without this
    // entry the name goes on failing, which the second half of the test relies on.
    services.files.failuresLeft = {{"tiv-1002012-0-a.dll", 1}};
    services.answers[u"ErrorWritingFile"] = {Answer::Retry};
    EXPECT_EQ(run(interactiveAccepted), ExitCode::Installed);
    EXPECT_EQ(services.files.files.at(kDir + "\\tiv-1002012-0-a.dll"), "A");
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0],
              "ErrorWritingFile {" + kDir + "\\tiv-1002012-0-a.dll,[32] The process cannot access the file} 2/3");
    EXPECT_TRUE(capture.sender().contains(u"When writing file " + ascii(kDir) +
                                          u"\\tiv-1002012-0-a.dll: quenbrook.LRT1012: [32] The process cannot "
                                          u"access the file"));

    services = FakeServices();
    SetUp();
    services.files.failingNames = {"tiv-1002012-0-a.dll"};
    services.answers[u"ErrorWritingFile"] = {Answer::Ignore};
    EXPECT_EQ(run(interactiveAccepted), ExitCode::Installed);
    // Ignore gives up this one file. The next entry of the package is still written, and the run
    // ends as installed although a file is missing.
    EXPECT_EQ(services.files.files.count(kDir + "\\tiv-1002012-0-a.dll"), 0u);
    EXPECT_EQ(services.files.files.count(kDir + "\\QuenbrookClient.exe"), 1u);
}

TEST_F(Sequence, TheProgramsFolderIsAskedForAgainOnRetryAndLeftOutOnIgnore) {
    struct Case {
        const char* name;
        int missing;
        std::deque<int32_t> answers;
        size_t links;
        size_t lookups;
    };
    // missing is the number of lookups that fail, and -1 means that they fail for good. In the
    // first case lookups one and two fail, each followed by a Retry, and the third finds the
    // folder: three lookups and three links. In the second, Ignore after the first lookup leaves
    // it at one lookup and no links.
    const Case cases[] = {
        {"retry finds it", 2, {Answer::Retry, Answer::Retry}, 3, 3},
        {"ignore goes on without shortcuts", -1, {Answer::Ignore}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = FakeServices();
        SetUp();
        services.programsMissing = c.missing;
        services.answers[u"ErrorLocatingProgramsDirectory"] = c.answers;
        EXPECT_EQ(run(interactiveAccepted), ExitCode::Installed);
        EXPECT_EQ(services.links.size(), c.links);
        EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "programs folder"),
                  static_cast<std::ptrdiff_t>(c.lookups));
        EXPECT_EQ(services.messages.front(), "ErrorLocatingProgramsDirectory 2/3");
        // Doing without shortcuts does not keep the run from recording the installation.
        EXPECT_TRUE(recordWritten());
    }
}

TEST_F(Sequence, AFailedShortcutIsRetriedOrSkippedAsTheUserAnswers) {
    struct Case {
        const char* name;
        int32_t answer;
        bool made;
    };
    for (const Case& c : {Case{"retry", Answer::Retry, true}, Case{"ignore", Answer::Ignore, false}}) {
        SCOPED_TRACE(c.name);
        services = FakeServices();
        SetUp();
        services.failingShortcuts = {"License.lnk"};
        // One failure, then the link can be saved. Retry therefore gives three links. Ignore
        // leaves License.lnk out and still saves the other two.
        services.shortcutFailuresLeft = {{"License.lnk", 1}};
        services.answers[u"ErrorWritingFile"] = {c.answer};
        EXPECT_EQ(run(interactiveAccepted), ExitCode::Installed);
        EXPECT_EQ(services.files.files.count(kMenu + "\\License.lnk"), c.made ? 1u : 0u);
        EXPECT_EQ(services.links.size(), c.made ? 3u : 2u);
        ASSERT_EQ(services.messages.size(), 1u);
        EXPECT_EQ(services.messages[0],
                  "ErrorWritingFile {" + kMenu + "\\License.lnk,[-2147024891] Access is denied.} 2/3");
        EXPECT_TRUE(recordWritten());
    }
}

// A start-menu folder that is refused (a link at its name) is asked about as a file
// that cannot be written, and no link is saved in it, whatever the answer.
TEST_F(Sequence, ARefusedStartMenuFolderIsAskedAboutAndNothingIsSavedInIt) {
    struct Case {
        const char* name;
        std::deque<int32_t> answers;
        ExitCode code;
        size_t boxes;
    };
    // The refusal is asked about once for the folder and not once for each of the three links, so
    // Ignore means one box. A Retry meets the same link again and brings a second box, whose Abort
    // ends the run.
    for (const Case& c : {Case{"ignore", {Answer::Ignore}, ExitCode::Installed, 1},
                          Case{"retry, then abort", {Answer::Retry, Answer::Abort}, ExitCode::InstallFailed, 2}}) {
        SCOPED_TRACE(c.name);
        services = FakeServices();
        SetUp();
        services.startMenuIsLink = true;
        services.answers[u"ErrorWritingFile"] = c.answers;
        EXPECT_EQ(run(interactiveAccepted), c.code);
        EXPECT_TRUE(services.links.empty());
        ASSERT_EQ(services.messages.size(), c.boxes);
        EXPECT_EQ(services.messages[0], "ErrorWritingFile {" + kMenu + ",It is a link to another folder} 2/3");
        // After Ignore the run goes on to the record; after Abort it ends before that.
        EXPECT_EQ(recordWritten(), c.code == ExitCode::Installed);
    }
}

TEST_F(Sequence, InstallOnlyWaitsForTheClient) {
    OptionsMap options = silentAccepted;
    // Adds to a copy, as the fixture's option sets are const and shared by the tests.
    options[u"installonly"] = u"";
    EXPECT_EQ(run(options), ExitCode::Installed);
    ASSERT_GE(services.calls.size(), 2u);
    // Starting and waiting have to be the last two calls, in this order. Compared with a full run,
    // the command line gains -launcherwait and -installonly.
    EXPECT_EQ(services.calls[services.calls.size() - 2],
              "start client \"" + kDir +
                  "\\QuenbrookClient.exe\" -inv:installer -launcherwait -installonly "
                  "-afterinstall:dialog");
    EXPECT_EQ(services.calls.back(), "wait for client");
    EXPECT_TRUE(capture.sender().contains(u"Plugin has exit"));
}

TEST_F(Sequence, ATruncatedPackageTakesBackWhatWasWrittenAndEndsOnTop) {
    services.package.resize(services.package.size() - 14);  // the second entry ends inside its header
    // The first entry is complete and has been written when the second turns out to be cut short,
    // so there is something to take back. This ending has no exit code: the failure leaves
    // runInstallation() as an exception.
    EXPECT_THROW(run(silentAccepted), RuntimeFailure);
    EXPECT_TRUE(services.files.files.empty());
    EXPECT_TRUE(services.files.folders.empty());
    EXPECT_TRUE(services.mutexHeld);  // released only by the process end
}

// A failure that no step handles takes back what the run wrote and puts the previous
// installation back before it reaches the top-level handler.
TEST_F(Sequence, AFailedUninstallEntryTakesTheRunBackPutsThePreviousInstallationBackAndEndsOnTop) {
    // Makes the write of the uninstall entry fail, which comes before the shortcuts. It differs
    // from refuseRecord, which the run answers with a box and an exit code; this failure goes
    // through as an exception.
    services.registryFake.failWrites = true;
    services.setAsideParts = 2;
    EXPECT_THROW(run(silentAccepted), SystemError);
    EXPECT_TRUE(services.files.files.empty());
    // Shows that files had been written and were removed. An empty file system alone would also
    // fit a run that failed before its first write.
    EXPECT_FALSE(services.files.removed.empty());
    std::vector<std::string> afterRemoval;
    for (const std::string& call : services.calls) {
        if (call.rfind("put back ", 0) == 0 || call.rfind("backup ", 0) == 0) afterRemoval.push_back(call);
    }
    EXPECT_EQ(afterRemoval, (std::vector<std::string>{"put back 2", "put back 1", "backup emptied"}));
}

// The runner itself, over steps that only record that they ran.
TEST_F(Sequence, AnInstallerElevatedForAnotherAccountOnlyRelaunchesAndPassesTheChildsCodeOn) {
    struct Case {
        uint32_t child;
        bool preApproval;
    };
    // The child's code 100 is the one followed by a pre-approval. The last code does not fit a
    // signed int: 0xC0000005 is passed on bit for bit and compares as -1073741819.
    const Case cases[] = {{100, true}, {201, false}, {500, false}, {0xC0000005, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        services = FakeServices();
        SetUp();
        installerRun = InstallerRun();
        // Three facts together make the case: the token is elevated, its type is Full, and its
        // user is admin while the desktop's shell still belongs to alice.
        services.tokens.elevated = true;
        services.tokens.type = ElevationType::Full;
        services.tokens.own.user = u"admin";
        services.relaunch.childCode = c.child;
        EXPECT_EQ(exitCodeValue(run(silentAccepted)), static_cast<int>(c.child));
        // The parent only waits: no mutex, no files, no registry, no message.
        EXPECT_TRUE(services.calls.empty());
        EXPECT_TRUE(services.files.files.empty());
        EXPECT_FALSE(recordWritten());
        // The relaunch fake keeps its own list of calls, so this list is filled while
        // services.calls stays empty. The assertion guards the back() below.
        ASSERT_FALSE(services.relaunch.calls.empty());
        EXPECT_EQ(services.relaunch.calls.back() == "preapproval TEST", c.preApproval);
        // The child gets the parent's options in the order of their names, with restarted added.
        // That option makes the child skip the elevation check, as a test below shows.
        EXPECT_EQ(narrow(services.relaunch.startedCommandLine),
                  "\"C:\\Program Files\\Quenbrook\\kelvane.exe\" -eulaaccepted:0905190.en -restarted -silent");
    }
}

TEST_F(Sequence, AFailedRelaunchTellsTheUserAndEndsWith501) {
    services.tokens.elevated = true;
    services.tokens.type = ElevationType::Full;
    services.tokens.own.user = u"admin";
    // The start raises the fake's SystemError. It does not leave the run as an exception: the user
    // gets a box and the caller gets an exit code.
    services.relaunch.failing = "start";
    EXPECT_EQ(run(silentAccepted), ExitCode::RelaunchFailed);
    // This message is entered among the calls too, and it is the single one there. The run does
    // not go on to install under the wrong account when the relaunch fails.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"message InstallStandard"}));
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_NE(services.messages[0].find("TEST"), std::string::npos) << services.messages[0];
    EXPECT_TRUE(services.messages[0].ends_with(" 0/0")) << services.messages[0];
    EXPECT_TRUE(services.files.files.empty());
}

TEST_F(Sequence, ARestartedCopySkipsTheElevationCheck) {
    // A trap: asking for the token raises a failure, so the run can end as installed only if it
    // did not ask.
    services.tokens.failing = "ownToken";
    services.tokens.failure = [] { throw RuntimeFailure(u"the token was asked for"); };
    EXPECT_EQ(run({{u"restarted", u""}, {u"silent", u""}, {u"eulaaccepted", u"0905190.en"}}), ExitCode::Installed);
    EXPECT_TRUE(capture.sender().contains(u"We are restarted; we will assume we have correct priviliges"));
    EXPECT_FALSE(capture.sender().contains(u"Elevation is:"));
    // The counterpart shows that the trap works. The same fakes without the option restarted raise
    // the failure.
    services = FakeServices();
    SetUp();
    services.tokens.failing = "ownToken";
    services.tokens.failure = [] { throw RuntimeFailure(u"the token was asked for"); };
    EXPECT_THROW(run(silentAccepted), RuntimeFailure);
}

TEST(StepRunner, RunsStepsInOrderUntilOneEndsTheRunAndAppliesItsRule) {
    struct Case {
        Ending ending;
        ExitCode code;
        bool rollback;
    };
    // One ending that rolls back and two that do not (every ending's code and rollback
    // is checked through the real steps above).
    const Case cases[] = {
        {Ending::FileWriteAborted, ExitCode::InstallFailed, true},
        {Ending::AlreadyInstalling, ExitCode::AlreadyRunning, false},
        {Ending::ReinstallDeclined, ExitCode::ReinstallDeclined, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.ending));
        FakeServices services;
        services.files.bases = {"C:\\d"};
        InstallerRun installerRun;
        const OptionsMap options;
        InstallState state(options, installerRun, services);
        std::vector<std::string> ran;
        const std::vector<InstallStep> steps = {{u"first",
                                                 [&](InstallState& s) {
                                                     // The step needs both lines. The journal is what the
                                                     // rollback goes by, and the entry in the fake file
                                                     // system is what the test looks for afterwards.
                                                     ran.push_back("first");
                                                     s.journal.recordCreated(platform::FilePath(u"C:\\d\\made.txt"));
                                                     services.files.files["C:\\d\\made.txt"] = "x";
                                                     return StepResult::next();
                                                 }},
                                                {u"ending",
                                                 [&](InstallState&) {
                                                     ran.push_back("ending");
                                                     return StepResult::end(c.ending);
                                                 }},
                                                {u"never", [&](InstallState&) {
                                                     ran.push_back("never");
                                                     return StepResult::next();
                                                 }}};
        EXPECT_EQ(runSteps(steps, state), c.code);
        // The third step must not run, whether or not the ending rolls back.
        EXPECT_EQ(ran, (std::vector<std::string>{"first", "ending"}));
        EXPECT_EQ(services.files.files.count("C:\\d\\made.txt"), c.rollback ? 0u : 1u);
        EXPECT_EQ(endingRule(c.ending).exitCode, c.code);
    }
}

// Every ending, after a step that wrote a file and (in the second round) a removal that
// set a part of the previous installation aside: the part is put back (the table says
// so for every ending) in place of this run's file; without a part, the file is taken
// back where the rule says. A failure that no step handled is a round of its own, and it
// goes on after that.
TEST(StepRunner, EveryEndingPutsThePreviousInstallationBack) {
    // Counts in a variable of the test, because the part itself is handed over to the journal. The
    // count also shows if a part is put back twice.
    struct Part : SetAsidePart {
        explicit Part(int& putBack) : putBack_(putBack) {}
        void putBack() override { ++putBack_; }
        int& putBack_;
    };
    // Goes one round past the last ending. In that round the step throws, and the rule that
    // applies is the one for UncaughtFailure.
    for (size_t i = 0; i <= kEndingCount; ++i) {
        const bool raises = i == kEndingCount;
        const auto ending = raises ? Ending::UncaughtFailure : static_cast<Ending>(i);
        // The rule names its own ending, so a rule that was filed under a different ending is
        // found here.
        EXPECT_EQ(endingRule(ending).ending, ending);
        EXPECT_TRUE(endingRule(ending).restorePrevious);
        for (const bool setAside : {false, true}) {
            SCOPED_TRACE(std::to_string(i) + (setAside ? " set aside" : ""));
            FakeServices services;
            services.files.bases = {"C:\\d"};
            InstallerRun installerRun;
            const OptionsMap options;
            InstallState state(options, installerRun, services);
            int putBack = 0;
            const std::vector<InstallStep> steps = {
                {u"removal",
                 [&](InstallState& s) {
                     if (setAside) s.journal.recordSetAside(std::make_shared<Part>(putBack));
                     s.journal.recordCreated(platform::FilePath(u"C:\\d\\made.txt"));
                     services.files.files["C:\\d\\made.txt"] = "x";
                     return StepResult::next();
                 }},
                {u"ending", [&](InstallState&) -> StepResult {
                     // A step can end the run in three ways, and the rule decides which one fits.
                     // It throws in the extra round, hands over a failure where the rule has no
                     // exit code, and otherwise just names the ending.
                     if (raises)
                         throw SystemError(Text(u"key"), 5, Text(u"Access is denied."), u"[5] Access is denied.");
                     if (!endingRule(ending).exitCode) {
                         return StepResult::endRaising(ending, std::make_exception_ptr(RuntimeFailure(Text(u"ended"))));
                     }
                     return StepResult::end(ending);
                 }}};
            if (raises) {
                EXPECT_THROW(runSteps(steps, state), SystemError);
            } else if (!endingRule(ending).exitCode) {
                EXPECT_THROW(runSteps(steps, state), RuntimeFailure);
            } else {
                EXPECT_EQ(runSteps(steps, state), *endingRule(ending).exitCode);
            }
            EXPECT_EQ(putBack, setAside ? 1 : 0);
            // A part that was set aside makes the run's file go even where the rule has no
            // rollback. For AlreadyInstalling, whose rule has none, the file stays without a part
            // (count 1) and goes with one (count 0).
            const bool takenBack = setAside || endingRule(ending).rollback;
            EXPECT_EQ(services.files.files.count("C:\\d\\made.txt"), takenBack ? 0u : 1u);
        }
    }
    // Count marks the end of the enumeration and has no rule, so asking for one is a programming
    // error and not an ending.
    EXPECT_THROW(endingRule(Ending::Count), AssertionFailure);
}

TEST(StepRunner, AllStepsGoingOnIsAnInstallationAndACarriedFailureIsRaisedAfterTheRollback) {
    FakeServices services;
    InstallerRun installerRun;
    const OptionsMap options;
    InstallState state(options, installerRun, services);
    int ran = 0;
    const std::vector<InstallStep> goOn = {{u"a",
                                            [&](InstallState&) {
                                                ++ran;
                                                return StepResult::next();
                                            }},
                                           {u"b", [&](InstallState&) {
                                                ++ran;
                                                return StepResult::next();
                                            }}};
    // No step ended the run, so running out of steps is what means success.
    EXPECT_EQ(runSteps(goOn, state), ExitCode::Installed);
    EXPECT_EQ(ran, 2);

    // Goes on with the same state. The steps above recorded nothing in the journal, so this file
    // is all that the second run can take back.
    state.journal.recordCreated(platform::FilePath(u"C:\\d\\half.bin"));
    services.files.files["C:\\d\\half.bin"] = "x";
    // The failure travels inside the result and is not thrown by the step. That lets the runner
    // roll back by the rule of this ending first and raise it afterwards.
    const std::vector<InstallStep> raising = {{u"r", [](InstallState&) {
                                                   return StepResult::endRaising(
                                                       Ending::PackageTruncated,
                                                       std::make_exception_ptr(RuntimeFailure(Text(u"cut short"))));
                                               }}};
    EXPECT_THROW(runSteps(raising, state), RuntimeFailure);
    EXPECT_TRUE(services.files.files.empty());  // taken back before the failure went on
}

TEST(StepRunner, AnEndingWithoutAnExitCodeTakesItsOutcomeFromTheStep) {
    struct Case {
        const char* name;
        StepResult result;
        std::optional<int> code;  // none: the run raises AssertionFailure
    };
    // Relaunched needs a code from the step and PackageTruncated needs a failure. A step that
    // gives neither leaves the runner without an outcome, and it raises AssertionFailure and does
    // not make up a code. The crashed child's code keeps its bits and reads as -1073741819.
    const Case cases[] = {
        {"the child's code", StepResult::endWithCode(Ending::Relaunched, 201), 201},
        {"a child that crashed", StepResult::endWithCode(Ending::Relaunched, static_cast<int32_t>(0xC0000005)),
         static_cast<int32_t>(0xC0000005)},
        {"no code given", StepResult::end(Ending::Relaunched), std::nullopt},
        {"no failure given", StepResult::end(Ending::PackageTruncated), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        FakeServices services;
        InstallerRun installerRun;
        const OptionsMap options;
        InstallState state(options, installerRun, services);
        const std::vector<InstallStep> steps = {{u"ending", [&](InstallState&) { return c.result; }}};
        if (c.code) {
            EXPECT_EQ(exitCodeValue(runSteps(steps, state)), *c.code);
        } else {
            EXPECT_THROW(runSteps(steps, state), AssertionFailure);
        }
    }
}

}  // namespace
}  // namespace kelvane::app
