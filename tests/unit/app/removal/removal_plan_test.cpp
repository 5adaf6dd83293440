// The removal's planners over an in-memory file system with links: which actions come
// out of an installation directory (its own folder, a shared folder, one that is a
// link, links on the way, content lists naming paths outside, other spellings) and of
// the shortcuts, and what the executor step then does with a plan, a failed deletion
// among them. The gate's own rules are removal_gate_test's; here it only decides.
#include "app/removal/removal_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/removal/removal_executor.h"
#include "capture_sender.h"
#include "memory_removal_files.h"
#include "support/strings.h"

namespace kelvane::app {
namespace {

using kelvane::testing::MemoryRemovalFiles;
using kelvane::testing::MemoryRemovalReader;
using kelvane::testing::ScopedLogCapture;
using platform::FilePath;

const Text kVendor = u"C:\\Users\\u\\AppData\\Roaming\\Quenbrook";
const Text kDir = kVendor + u"\\Quenbrook Streaming Services";
const Text kShared = u"C:\\Program Files\\Other";
const Text kUser = u"C:\\Users\\u\\Documents";
const Text kTemp = u"C:\\T";

// Short names the system gave: QUENBR~1 for both "Quenbrook" folders.
class ShortNames : public PathSpelling {
public:
    Text longForm(const Text& path) override {
        return replaceAll(replaceAll(path, u"\\QUENBR~1\\QUENBR~1", u"\\Quenbrook\\Quenbrook Streaming Services"),
                          u"\\QUENBR~1", u"\\Quenbrook");
    }
};

// A plan in a form a table can hold: "delete " / "remove " + path, or "leave: " + the
// line it logs.
std::vector<Text> describe(const RemovalPlan& plan) {
    std::vector<Text> lines;
    for (const RemovalAction& action : plan) {
        switch (action.kind) {
            case RemovalActionKind::Delete:
                lines.push_back(u"delete " + action.gated->text());
                break;
            case RemovalActionKind::RemoveFolder:
                lines.push_back(u"remove " + action.gated->text());
                break;
            case RemovalActionKind::Leave:
                lines.push_back(u"leave: " + action.reason);
                break;
            default:
                lines.push_back(u"other " + action.path);
        }
    }
    return lines;
}

std::vector<Text> deletions(const Text& folder, const std::vector<Text>& names) {
    std::vector<Text> lines;
    for (const Text& name : names) lines.push_back(u"delete " + folder + u"\\" + name);
    return lines;
}

std::vector<Text> operator+(std::vector<Text> a, const std::vector<Text>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kModule =
    "<module name='tiv'><file name='a.dll'/><file name='client.dll' launcher3only='true'/>"
    "<file name='..\\..\\Documents\\letter.doc'/></module>";

// What an installation holds, put in `folder` (which the file system resolves).
void installInto(MemoryRemovalFiles& fs, const Text& folder) {
    fs.folders.insert({folder, folder + u"\\LUMOPROGRAM-A", folder + u"\\LUMOPROGRAM-A\\bin"});
    fs.files[folder + u"\\tiv-1-0-module.xml"] = kModule;
    fs.files[folder + u"\\tiv-1-0-a.dll"] = "module";
    fs.files[folder + u"\\tiv-1-0-client.dll"] = "client's";
    fs.files[folder + u"\\LUMOPROGRAM-A\\content.txt"] = "header\r\nbin\\p.dll,1\r\n";
    fs.files[folder + u"\\LUMOPROGRAM-A\\bin\\p.dll"] = "program";
    fs.files[folder + u"\\tmp-x.log"] = "working";
    fs.files[folder + u"\\QuenbrookClient.exe"] = "client";
}

class DirectoryPlan : public ::testing::Test {
protected:
    DirectoryPlan() : reader(fs) {
        fs.folders = {u"C:\\Users\\u\\AppData\\Roaming", kVendor, u"C:\\Program Files", kUser, kTemp};
        fs.files[kUser + u"\\letter.doc"] = "user's";
    }
    // The plan of `directory` through the gate of the installation folder `known` (the
    // same when none).
    RemovalPlan plan(const Text& directory, bool linkInGate, PathSpelling& spelling = plainSpelling(),
                     const std::optional<Text>& known = std::nullopt) {
        RemovalGate gate(u"", spelling);
        gate.addInstallationFolder(FilePath(known.value_or(directory)), linkInGate, {u"PLW.exe"});
        gate.addTemporaryFolder(FilePath(kTemp));
        return planDirectoryRemoval(reader, gate, FilePath(directory), u"", {u"PLW.exe"});
    }

    MemoryRemovalFiles fs;
    MemoryRemovalReader reader;
    ScopedLogCapture capture;
};

// The module's part of a plan of `folder`: the described files (not the client's own,
// not a name outside), then the description.
std::vector<Text> modulePart(const Text& folder) {
    return {u"delete " + folder + u"\\tiv-1-0-a.dll",
            u"leave: Skips the name tiv-1-0-..\\..\\Documents\\letter.doc: it does not stay inside " + folder,
            u"delete " + folder + u"\\tiv-1-0-module.xml"};
}

TEST_F(DirectoryPlan, TheProductsOwnFolderGoesWholeInOrder) {
    installInto(fs, kDir);
    const std::vector<Text> expected =
        modulePart(kDir) +
        std::vector<Text>{u"delete " + kDir + u"\\LUMOPROGRAM-A\\bin\\p.dll",
                          u"delete " + kDir + u"\\LUMOPROGRAM-A\\content.txt", u"remove " + kDir + u"\\LUMOPROGRAM-A",
                          u"delete " + kDir + u"\\tmp-x.log"} +
        deletions(kDir, fixedFileNames(u"")) + std::vector<Text>{u"delete " + kDir + u"\\PLW.exe", u"remove " + kDir};
    EXPECT_EQ(describe(plan(kDir, false)), expected);
    // Planning changes nothing.
    EXPECT_EQ(fs.files.count(kDir + u"\\tiv-1-0-a.dll"), 1u);
    EXPECT_TRUE(capture.sender().contains(u"Tries to delete program in LUMOPROGRAM-A"));
}

struct SharedCase {
    const char* what;
    Text directory;  // as the record names it
    Text linkTo;     // the folder it is a link to ("" none)
};

TEST_F(DirectoryPlan, ASharedFolderOrOneThatIsALinkLosesOnlyTheProductsNamedFiles) {
    const SharedCase cases[] = {
        {"another program's folder", kShared, u""},
        {"the product's folder name, a link to the user's folder", kDir, kUser},
    };
    for (const SharedCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs.links.clear();
        if (!c.linkTo.empty()) fs.links[c.directory] = c.linkTo;
        installInto(fs, c.linkTo.empty() ? c.directory : c.linkTo);
        const std::vector<Text> expected = modulePart(c.directory) +
                                           std::vector<Text>{u"leave: Leaves the program folder " + c.directory +
                                                             u"\\LUMOPROGRAM-A: it lies in a shared folder"} +
                                           deletions(c.directory, productFileNames(u"")) +
                                           std::vector<Text>{u"delete " + c.directory + u"\\PLW.exe"};
        // No working file, no generic fixed name, no program folder, never the folder.
        EXPECT_EQ(describe(plan(c.directory, !c.linkTo.empty())), expected);
        EXPECT_TRUE(
            capture.sender().contains(u"Removes only the product's own files from the shared folder " + c.directory));
    }
}

TEST_F(DirectoryPlan, NothingBelowALinkOnTheWayIsPlanned) {
    installInto(fs, kDir);
    // The program folder itself, a folder a content list leads through, and one a
    // module description leads through: each a link to the user's folder.
    fs.links[kDir + u"\\LUMOPROGRAM-A"] = kUser;
    fs.folders.insert({kDir + u"\\LUMOPROGRAM-B", kUser + u"\\sub"});
    fs.files[kDir + u"\\LUMOPROGRAM-B\\content.txt"] = "header\nsub\\letter.doc\n";
    fs.links[kDir + u"\\LUMOPROGRAM-B\\sub"] = kUser;
    fs.files[kDir + u"\\tiv-1-0-module.xml"] = "<module><file name='in\\letter.doc'/></module>";
    fs.links[kDir + u"\\tiv-1-0-in"] = kUser;

    const std::vector<Text> lines = describe(plan(kDir, false));
    // Nothing of the user's folder, whichever name leads there, is a change.
    for (const Text& line : lines) {
        if (line.starts_with(u"leave")) continue;
        EXPECT_EQ(line.find(u"letter.doc"), Text::npos) << narrow(line);
        EXPECT_EQ(line.find(u"LUMOPROGRAM-A"), Text::npos) << narrow(line);
    }
    const std::vector<Text> leaves = {
        u"leave: Skips the name tiv-1-0-in\\letter.doc: it leads through the link " + kDir + u"\\tiv-1-0-in",
        u"leave: Leaves the link " + kDir + u"\\LUMOPROGRAM-A: what it leads to is not the installation's",
        u"leave: Skips the name sub\\letter.doc: it leads through the link " + kDir + u"\\LUMOPROGRAM-B\\sub",
    };
    for (const Text& leave : leaves)
        EXPECT_NE(std::find(lines.begin(), lines.end(), leave), lines.end()) << narrow(leave);
    // The program folder that is no link still goes, after its list.
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"remove " + kDir + u"\\LUMOPROGRAM-B"), lines.end());
}

TEST_F(DirectoryPlan, AFolderOrAFolderLinkWhereAFileIsNamedIsLeft) {
    installInto(fs, kDir);
    // A module's file, a fixed name and a content list's name that are folders, and a
    // fixed name that is a link to one (the listing does not say what a link is).
    fs.folders.insert({kDir + u"\\tiv-1-0-a.dll", kDir + u"\\install.xml", kDir + u"\\LUMOPROGRAM-A\\bin\\p.dll"});
    fs.files.erase(kDir + u"\\tiv-1-0-a.dll");
    fs.files.erase(kDir + u"\\LUMOPROGRAM-A\\bin\\p.dll");
    fs.links[kDir + u"\\cache.xml"] = kUser;
    const std::vector<Text> lines = describe(plan(kDir, false));
    for (const Text& folder : {kDir + u"\\tiv-1-0-a.dll", kDir + u"\\install.xml", kDir + u"\\cache.xml",
                               kDir + u"\\LUMOPROGRAM-A\\bin\\p.dll"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), u"leave: Leaves the folder " + folder + u": it is not a file"),
                  lines.end())
            << narrow(folder);
        EXPECT_EQ(std::find(lines.begin(), lines.end(), u"delete " + folder), lines.end()) << narrow(folder);
    }
    // A fixed name that is not there is still planned (the ladder logs that it was not).
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"delete " + kDir + u"\\custom.ico"), lines.end());
}

TEST_F(DirectoryPlan, AContentListNamingPathsOutsideNamesNothingOutside) {
    fs.folders.insert({kDir, kDir + u"\\LUMOPROGRAM-A", kDir + u"\\LUMOPROGRAM-A\\bin"});
    const std::vector<Text> outside = {
        u"..\\..\\..\\Documents\\letter.doc",     u"C:\\Users\\u\\Documents\\letter.doc",
        u"\\Users\\u\\Documents\\letter.doc",     u"\\\\server\\share\\letter.doc",
        u"bin\\..\\..\\..\\letter.doc",           u"C:letter.doc",
        u"\\\\?\\C:\\Users\\u\\Documents\\x.doc", u"bin\\ \\letter.doc",
    };
    Text content = u"header\n";
    for (const Text& name : outside) content += name + u",1\n";
    content += u"bin\\own.dll,1\n";
    fs.files[kDir + u"\\LUMOPROGRAM-A\\content.txt"] = narrow(content);

    const std::vector<Text> lines = describe(plan(kDir, false));
    std::vector<Text> program;
    for (const Text& line : lines) {
        if (line.find(u"LUMOPROGRAM-A") != Text::npos || line.starts_with(u"leave")) program.push_back(line);
    }
    std::vector<Text> expected;
    for (const Text& name : outside) {
        expected.push_back(u"leave: Skips the name " + name + u": it does not stay inside " + kDir +
                           u"\\LUMOPROGRAM-A");
    }
    expected = expected + std::vector<Text>{u"delete " + kDir + u"\\LUMOPROGRAM-A\\bin\\own.dll",
                                            u"delete " + kDir + u"\\LUMOPROGRAM-A\\content.txt",
                                            u"remove " + kDir + u"\\LUMOPROGRAM-A"};
    EXPECT_EQ(program, expected);
}

struct SpellingCase {
    const char* what;
    Text directory;  // as the planner is given it
    bool own;        // planned as the product's own folder
};

TEST_F(DirectoryPlan, OtherSpellingsOfTheFolderAreTheGatesAndOnlyTheLongFormIsTheOwnFolder) {
    ShortNames spelling;
    const SpellingCase cases[] = {
        {"other letter case", u"C:\\USERS\\U\\APPDATA\\ROAMING\\QUENBROOK\\QUENBROOK STREAMING SERVICES", true},
        // The removal hands the planner the long form; a short one is taken as a shared
        // folder, the safe side.
        {"8.3 form", u"C:\\Users\\u\\AppData\\Roaming\\QUENBR~1\\QUENBR~1", false},
    };
    for (const SpellingCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs.files.clear();
        fs.folders.clear();
        installInto(fs, c.directory);
        const RemovalPlan planned = plan(c.directory, false, spelling, kDir);
        const std::vector<Text> lines = describe(planned);
        // Every change is allowed by the gate (which knows the folder in its long form).
        for (const RemovalAction& action : planned) {
            EXPECT_TRUE(action.kind != RemovalActionKind::Leave || action.reason.starts_with(u"Skips the name") ||
                        action.reason.starts_with(u"Leaves the program folder"))
                << narrow(action.reason);
        }
        EXPECT_EQ(std::find(lines.begin(), lines.end(), u"remove " + c.directory) != lines.end(), c.own);
        EXPECT_EQ(std::find(lines.begin(), lines.end(), u"delete " + c.directory + u"\\tmp-x.log") != lines.end(),
                  c.own);
    }
}

TEST_F(DirectoryPlan, WhatTheGateRefusesIsPlannedAsLeaveWithTheGatesLine) {
    installInto(fs, kShared);
    // The gate knows another folder: nothing of this one is the product's.
    RemovalGate gate(u"", plainSpelling());
    gate.addInstallationFolder(FilePath(kDir), false, {});
    const RemovalPlan planned = planDirectoryRemoval(reader, gate, FilePath(kShared), u"", {});
    ASSERT_FALSE(planned.empty());
    for (const RemovalAction& action : planned) {
        EXPECT_EQ(action.kind, RemovalActionKind::Leave);
        EXPECT_FALSE(action.gated.has_value());
    }
    EXPECT_EQ(planned.front().reason, u"Leaves " + kShared + u"\\tiv-1-0-a.dll: it is not the product's own");
    EXPECT_EQ(planned.front().level, Level::Warning);
}

TEST_F(DirectoryPlan, ALinkSwappedInAfterThePlanIsRefusedWhenThePlanIsCarriedOut) {
    installInto(fs, kDir);
    RemovalGate gate(u"", plainSpelling());
    gate.addInstallationFolder(FilePath(kDir), false, {});
    gate.addTemporaryFolder(FilePath(kTemp));
    const RemovalPlan planned = planDirectoryRemoval(reader, gate, FilePath(kDir), u"", {});
    // Once content.txt is read, another program swaps the program's sub-folder for a
    // link to the user's folder, which holds a file of the listed name.
    fs.files.erase(kDir + u"\\LUMOPROGRAM-A\\bin\\p.dll");
    fs.folders.erase(kDir + u"\\LUMOPROGRAM-A\\bin");
    fs.links[kDir + u"\\LUMOPROGRAM-A\\bin"] = kUser;
    fs.files[kUser + u"\\p.dll"] = "user's";

    RemovalExecutor executor(fs);
    GatedRemovalFiles files(gate, executor, fs);
    DeferredDeletionList list;
    {
        const RemovalExecutor::Batch batch(executor);
        carryOut(planned, files, list);
    }
    EXPECT_EQ(fs.files.at(kUser + u"\\p.dll"), "user's");
    EXPECT_EQ(fs.files.at(kUser + u"\\letter.doc"), "user's");
    EXPECT_EQ(fs.links.count(kDir + u"\\LUMOPROGRAM-A\\bin"), 1u);
    EXPECT_TRUE(capture.sender().contains(u"it lies through the link " + kDir + u"\\LUMOPROGRAM-A\\bin"));
    // The rest went; what lies through the link was neither moved nor deferred.
    EXPECT_EQ(fs.files.count(kDir + u"\\tiv-1-0-a.dll"), 0u);
    for (const Text& entry : list.entries) EXPECT_EQ(entry.find(u"p.dll"), Text::npos) << narrow(entry);
    EXPECT_TRUE(fs.heldFolders.empty());
}

TEST(ShortcutPlan, TheShortcutsOfEachLanguageAndTheirFolderUnlessItIsALink) {
    MemoryRemovalFiles fs;
    const Text programs = u"C:\\Users\\u\\Start Menu\\Programs";
    const Text desktop = u"C:\\Users\\u\\Desktop";
    fs.folders = {programs, desktop, programs + u"\\Quenbrook", kUser};
    fs.links[programs + u"\\Quenbrook FR"] = kUser;
    MemoryRemovalReader reader(fs);
    RemovalGate gate(u"", plainSpelling());
    const std::vector<Text> names = {u"Quenbrook.lnk", u"Licence.lnk", u"Uninstall.lnk"};
    for (const char16_t* folder : {u"Quenbrook", u"Quenbrook FR"}) {
        gate.addStartMenuFolder(FilePath(programs).withName(folder), names);
    }
    gate.addDesktop(FilePath(desktop), {u"Quenbrook.lnk", u"Quenbrook FR.lnk"});
    ScopedLogCapture capture;

    const RemovalPlan planned =
        planShortcutRemoval(reader, gate, FilePath(programs), FilePath(desktop),
                            {{u"Quenbrook", names}, {u"Quenbrook FR", names}, {u"..\\..\\Documents", {u"x.lnk"}}});

    const Text menu = programs + u"\\Quenbrook";
    EXPECT_EQ(describe(planned),
              (std::vector<Text>{
                  u"delete " + menu + u"\\Quenbrook.lnk", u"delete " + menu + u"\\Licence.lnk",
                  u"delete " + menu + u"\\Uninstall.lnk", u"remove " + menu, u"delete " + desktop + u"\\Quenbrook.lnk",
                  u"leave: Leaves the link " + programs + u"\\Quenbrook FR: what it leads to is not the installation's",
                  u"delete " + desktop + u"\\Quenbrook FR.lnk",
                  u"leave: Skips the name ..\\..\\Documents: it does not stay inside " + programs,
                  u"leave: Skips the name ..\\..\\Documents.lnk: it does not stay inside " + desktop}));
}

// --- the executor step ---------------------------------------------------------------

const Text kI = u"C:\\I";

RemovalPlan deletionsOf(const RemovalGate& gate, const std::vector<Text>& files, const std::vector<Text>& folders) {
    RemovalPlan plan;
    for (const Text& file : files) plan.push_back(gatedAction(gate, RemovalActionKind::Delete, file));
    for (const Text& folder : folders) plan.push_back(gatedAction(gate, RemovalActionKind::RemoveFolder, folder));
    return plan;
}

struct FailedDeleteCase {
    const char* what;
    FailedDeletion onFailure;
    bool temporaryFolder;
    std::vector<bool> gone;        // per action: a.dll (running), b.dll (running), c.dll (held), the folder, a leave
    std::vector<Text> entries;     // the list afterwards
    std::map<Text, Text> movedTo;  // file → where its bytes are now ("" gone)
};

TEST(CarryOut, AFailedDeletionIsHandledByTheLadderOrLeftAsTheStepSays) {
    const FailedDeleteCase cases[] = {
        {"the ladder: into the temporary folder",
         FailedDeletion::Ladder,
         true,
         {true, true, false, false, false},
         {u"fC:\\T\\lum1A2B.tmp", u"fC:\\T\\lum1A2C.tmp", u"fC:\\I\\c.dll", u"dC:\\I"},
         {{u"a.dll", u"C:\\T\\lum1A2B.tmp"}, {u"b.dll", u"C:\\T\\lum1A2C.tmp"}, {u"c.dll", u"C:\\I\\c.dll"}}},
        // The first failed move into the temporary folder is the last tried: the later
        // files are renamed beside themselves at once.
        {"the ladder without a temporary folder: beside",
         FailedDeletion::Ladder,
         false,
         {false, false, false, false, false},
         {u"fC:\\I\\lum1A2B.tmp", u"fC:\\I\\lum1A2C.tmp", u"fC:\\I\\c.dll", u"dC:\\I"},
         {{u"a.dll", u"C:\\I\\lum1A2B.tmp"}, {u"b.dll", u"C:\\I\\lum1A2C.tmp"}, {u"c.dll", u"C:\\I\\c.dll"}}},
        {"the next logon's: left",
         FailedDeletion::Leave,
         true,
         {false, false, false, false, false},
         {},
         {{u"a.dll", u"C:\\I\\a.dll"}, {u"b.dll", u"C:\\I\\b.dll"}, {u"c.dll", u"C:\\I\\c.dll"}}},
    };
    for (const FailedDeleteCase& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryRemovalFiles fs;
        fs.folders = {kI};
        if (c.temporaryFolder) fs.folders.insert(kTemp);
        for (const char16_t* name : {u"a.dll", u"b.dll", u"c.dll"}) fs.files[kI + u"\\" + name] = narrow(name);
        fs.running = {kI + u"\\a.dll", kI + u"\\b.dll"};
        fs.held = {kI + u"\\c.dll"};
        RemovalGate gate(u"", plainSpelling());
        gate.addBackupFolder(FilePath(kI));
        RemovalPlan plan = deletionsOf(gate, {kI + u"\\a.dll", kI + u"\\b.dll", kI + u"\\c.dll"}, {kI});
        plan.push_back(RemovalAction::leave(kUser, u"Leaves " + kUser + u": a reason", Level::Warning));
        DeferredDeletionList list;
        ScopedLogCapture capture;

        EXPECT_EQ(carryOut(plan, fs, list, c.onFailure), c.gone);

        EXPECT_EQ(list.entries, c.entries);
        for (const auto& [name, at] : c.movedTo) {
            ASSERT_EQ(fs.files.count(at), 1u) << narrow(at);
            EXPECT_EQ(fs.files.at(at), narrow(name));
        }
        EXPECT_TRUE(capture.sender().contains(u"Leaves " + kUser + u": a reason"));
        const bool leftLogged = std::any_of(capture.entries().begin(), capture.entries().end(), [](const LogEntry& e) {
            return e.description == u"When deleting C:\\I\\c.dll at the logon: ";
        });
        EXPECT_EQ(leftLogged, c.onFailure == FailedDeletion::Leave);
    }
}

TEST(CarryOut, ALeaveChangesNothingAndADeletionOfWhatIsGoneCountsAsDone) {
    MemoryRemovalFiles fs;
    fs.folders = {kI};
    fs.files[kI + u"\\a.dll"] = "x";
    RemovalPlan plan = {RemovalAction::leave(kI + u"\\a.dll", Text())};
    RemovalGate gate(u"", plainSpelling());
    gate.addBackupFolder(FilePath(kI));
    plan.push_back(gatedAction(gate, RemovalActionKind::Delete, kI + u"\\gone.dll"));
    DeferredDeletionList list;
    for (FailedDeletion onFailure : {FailedDeletion::Ladder, FailedDeletion::Leave}) {
        EXPECT_EQ(carryOut(plan, fs, list, onFailure), (std::vector<bool>{false, true}));
        EXPECT_EQ(fs.files.count(kI + u"\\a.dll"), 1u);
        EXPECT_TRUE(list.entries.empty());
    }
}

}  // namespace
}  // namespace kelvane::app
