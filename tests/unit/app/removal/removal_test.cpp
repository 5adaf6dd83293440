// The one removal flow over the fake services: its order (the other clients stopped
// before anything is read or removed), the directory it chooses, its log lines per
// purpose, and what becomes of what the removal left: scheduled, refused by the
// system, or kept because the new installation wrote it.
#include "app/removal/removal.h"

#include <gtest/gtest.h>

#include "app/registration/install_record.h"
#include "capture_sender.h"
#include "install_fakes.h"

namespace kelvane::app {
namespace {

using kelvane::testing::FakeServices;
using kelvane::testing::ScopedLogCapture;

InstallerContext groupContext() {
    InstallerContext context;
    context.groupName = u"TEST";
    context.installDirectory = platform::FilePath(u"C:\\new");
    return context;
}

void writeRecord(FakeServices& services, const Text& directory) {
    XmlNode record(Text(u"e"));
    record.setAttribute(u"InstallDir", directory);
    writeInstallRecord(services.registry(), services.userRoot(), u"TEST", record);
}

std::vector<Text> infoLines(const ScopedLogCapture& capture) {
    std::vector<Text> lines;
    for (const LogEntry& entry : capture.entries()) {
        if (entry.group == u"uninst") lines.push_back(entry.message.textForm());
    }
    return lines;
}

TEST(RemovalFlow, StopsTheClientsThenRemovesFromTheChosenDirectoryWithThePurposesLogLines) {
    struct Case {
        const char* name;
        RemovalPurpose purpose;
        std::optional<Text> recordDirectory;
        std::string removedFrom;
        std::vector<Text> lines;
    };
    const Case cases[] = {
        {"reinstall over a record",
         RemovalPurpose::Reinstall,
         Text(u"D:\\old"),
         "D:\\old",
         {u"We will uninstall everything before reinstalling. Installation directory is D:\\old",
          u"Uninstalls for user"}},
        {"reinstall without a record",
         RemovalPurpose::Reinstall,
         std::nullopt,
         "C:\\new",
         {u"We will uninstall everything before reinstalling. Installation directory is C:\\new",
          u"Uninstalls for user"}},
        {"uninstall, a record in 8.3 form: removed in its long form",
         RemovalPurpose::Uninstall,
         Text(u"C:\\Users\\FIRSTN~1\\AppData\\Roaming\\QUENBR~1\\QUENBR~1"),
         "C:\\Users\\First Name\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming ServicesTEST",
         {u"We will uninstall everything. Installation directory is C:\\Users\\First Name\\AppData\\Roaming\\"
          u"Quenbrook\\Quenbrook Streaming ServicesTEST"}},
        {"uninstall, a record with a root directory",
         RemovalPurpose::Uninstall,
         Text(u"C:\\"),
         "C:\\new",
         {u"Ignores the installation directory C:\\ of the previous installation: it is not a folder below a "
          u"drive or share",
          u"We will uninstall everything. Installation directory is C:\\new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        FakeServices services;
        services.longForms = {
            {u"C:\\Users\\FIRSTN~1\\AppData\\Roaming\\QUENBR~1\\QUENBR~1",
             u"C:\\Users\\First Name\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming ServicesTEST"}};
        if (c.recordDirectory) writeRecord(services, *c.recordDirectory);

        const RemovalOutcome outcome = runRemoval(services, groupContext(), c.purpose);

        EXPECT_EQ(services.calls, (std::vector<std::string>{"stop client TEST", "delete earlier backup TEST",
                                                            "remove TEST from " + c.removedFrom}));
        ASSERT_TRUE(outcome.directory);
        EXPECT_EQ(kelvane::testing::str(outcome.directory->text()), c.removedFrom);
        EXPECT_EQ(infoLines(capture), c.lines);
        EXPECT_TRUE(outcome.everythingRemoved());
    }
}

TEST(RemovalFlow, WithoutAnyDirectoryNoFileIsTouchedButTheRestIsRemoved) {
    ScopedLogCapture capture;
    FakeServices services;
    InstallerContext context = groupContext();
    context.installDirectory.reset();
    const RemovalOutcome outcome = runRemoval(services, context, RemovalPurpose::Uninstall);
    EXPECT_FALSE(outcome.directory);
    EXPECT_EQ(services.calls,
              (std::vector<std::string>{"stop client TEST", "delete earlier backup TEST", "remove TEST from (none)"}));
    EXPECT_TRUE(capture.sender().contains(u"Installation directory is (null)"));
}

// A reinstall first puts back what an earlier, killed reinstall set aside, then sets the
// installation aside into its journal instead of destroying it.
TEST(RemovalFlow, AReinstallPutsBackAnEarlierBackupThenSetsAside) {
    ScopedLogCapture capture;
    FakeServices services;
    services.setAsideParts = 1;
    writeRecord(services, u"D:\\old");
    UndoJournal journal(services.files);
    const RemovalOutcome outcome = runRemoval(services, groupContext(), RemovalPurpose::Reinstall, &journal);
    EXPECT_EQ(services.calls,
              (std::vector<std::string>{"stop client TEST", "recover backup TEST", "set aside TEST from D:\\old"}));
    EXPECT_TRUE(outcome.setAside);
    EXPECT_TRUE(journal.holdsSetAside());
    journal.rollback();
    EXPECT_EQ(services.calls.back(), "put back 1");
}

TEST(RemovalFlow, LeftoversAreScheduledExceptWhatTheNewInstallationWrote) {
    struct Case {
        const char* name;
        std::vector<platform::FilePath> written;
        bool refuse;
        std::vector<Text> scheduled;
        std::vector<Text> notDeferred;
        std::vector<Text> kept;
    };
    const Text held = u"fC:\\new\\tiv-1-0-a.dll";
    const Text moved = u"fC:\\T\\lum1A2B.tmp";
    const Text folder = u"dC:\\new";
    const Text menu = u"dC:\\menu\\Quenbrook";
    const std::vector<platform::FilePath> package = {platform::FilePath(u"C:\\new\\tiv-1-0-a.dll"),
                                                     platform::FilePath(u"C:\\new\\eula.rtf")};
    const Case cases[] = {
        {"client uninstall: nothing written", {}, false, {held, moved, folder, menu}, {}, {}},
        {"reinstall: the file and its folder are the new installation's",
         package,
         false,
         {moved, menu},
         {},
         {held, folder}},
        {"a same name elsewhere is no rewrite",
         {platform::FilePath(u"C:\\other\\tiv-1-0-a.dll")},
         false,
         {held, moved, folder, menu},
         {},
         {}},
        {"a folder below is not its parent",
         {platform::FilePath(u"C:\\newer\\x.dll")},
         false,
         {held, moved, folder, menu},
         {},
         {}},
        {"case does not matter",
         {platform::FilePath(u"c:\\NEW\\TIV-1-0-A.DLL")},
         false,
         {moved, menu},
         {},
         {held, folder}},
        {"standard account", package, true, {}, {moved, menu}, {held, folder}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        FakeServices services;
        services.refusesDeferral = c.refuse;
        RemovalOutcome outcome;
        outcome.pending.entries = {held, moved, folder, menu};

        scheduleLeftovers(services, outcome, c.written);

        EXPECT_EQ(outcome.scheduled, c.scheduled);
        EXPECT_EQ(outcome.notDeferred, c.notDeferred);
        EXPECT_EQ(outcome.kept, c.kept);
        EXPECT_TRUE(outcome.pending.entries.empty());
        EXPECT_EQ(outcome.everythingRemoved(), c.scheduled.empty() && c.notDeferred.empty());
        for (const Text& entry : c.kept) {
            EXPECT_TRUE(capture.sender().contains(u"Does not delete " + entry.substr(1) + u" at the next start"));
        }
        // A second call has nothing left to hand over.
        const size_t calls = services.calls.size();
        scheduleLeftovers(services, outcome, c.written);
        EXPECT_EQ(services.calls.size(), calls);
    }
}

}  // namespace
}  // namespace kelvane::app
