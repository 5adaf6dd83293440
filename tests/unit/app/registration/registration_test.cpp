/*
 * Checks how the traces of an installation are written to and removed from the registry: startup
 * value, browser plugin, uninstall entry, pre-approval and COM registration. The functions take
 * the registry and root as arguments, so each test fills an in-memory registry, makes the call,
 * and looks at the remaining keys and the captured log. Failures are treated differently: a
 * missing startup value or a failed pre-approval is only logged, while a failed write of the
 * uninstall entry throws. COM removal is measured against a walk of the registering script over an
 * identically prepared registry.
 */
#include "app/registration/registration.h"

#include <gtest/gtest.h>

#include "app/registration/names.h"
#include "app/registration/registry_script.h"
#include "capture_sender.h"
#include "memory_registry.h"

namespace kelvane::app {
namespace {

using kelvane::testing::MemoryRegistry;
using kelvane::testing::ScopedLogCapture;

const Text kRun = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST(StartupEntry, OnlyTheGroupsValueIsRemovedAndAMissingOneIsLoggedAsAWarning) {
    ScopedLogCapture capture;
    MemoryRegistry registry;
    registry.putValue(kRun, u"Quenbrook Streaming ServicesTEST", {kStringValueType, u"client.exe"});
    // This name is the beginning of the one above, so the removal must compare whole value names
    // or it would hit the wrong group.
    registry.putValue(kRun, u"Quenbrook Streaming Services", {kStringValueType, u"other.exe"});

    removeRunEntry(registry, registry.root(), u"TEST");
    EXPECT_EQ(registry.valueNamesAt(kRun), std::vector<Text>{u"Quenbrook Streaming Services"});
    EXPECT_TRUE(capture.entries().empty());

    // The value is already gone, so this second call must return normally and leave exactly one
    // entry in the log that was empty until now.
    removeRunEntry(registry, registry.root(), u"TEST");
    ASSERT_EQ(capture.entries().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the text after the colon open.
    EXPECT_EQ(capture.entries()[0].message.textForm().rfind(u"Could not delete startup entry: ", 0), 0u);
    EXPECT_EQ(capture.entries()[0].level, 138);
    EXPECT_EQ(capture.entries()[0].group, u"LumoProto");
}

TEST(BrowserPlugin, RegistrationAndFilesOfTheGroupAreRemoved) {
    ScopedLogCapture capture;
    MemoryRegistry registry;
    const Text key = u"Software\\MozillaPlugins\\" + pluginKeyName(u"INT");
    registry.putValue(key, u"Path", {kStringValueType, u"C:\\np.dll"});
    registry.make(key + u"\\MimeTypes\\" + mimeType(u"INT"));
    std::vector<Text> deleted;

    // File deletion goes through the callback, so the test only records paths and touches no disk.
    // The comparison below also fixes the order, the .dll before the .xpt.
    removeBrowserPlugin(registry, u"INT", registry.root(), Text(u"C:\\Users\\u\\AppData\\Roaming"),
                        [&](const Text& path) { deleted.push_back(path); });

    EXPECT_FALSE(registry.exists(key));
    EXPECT_TRUE(registry.exists(u"Software\\MozillaPlugins"));
    EXPECT_EQ(deleted, (std::vector<Text>{u"C:\\Users\\u\\AppData\\Roaming\\Mozilla\\Plugins\\npquenbrookINT.dll",
                                          u"C:\\Users\\u\\AppData\\Roaming\\Mozilla\\Plugins\\npquenbrookINT.xpt"}));

    deleted.clear();
    // The key went with the first call, so this also shows that removing an absent registration
    // does not throw.
    removeBrowserPlugin(registry, u"INT", registry.root(), std::nullopt,
                        [&](const Text& path) { deleted.push_back(path); });
    EXPECT_TRUE(deleted.empty());  // no application-data folder: no files to look for
}

TEST(UninstallEntry, IsWrittenWithTheIconOnlyWhenGiven) {
    MemoryRegistry registry;
    const Text key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenbrook Streaming Services";
    writeUninstallEntry(registry, registry.root(), u"Quenbrook Streaming Services", u"Anzeige", u"C:\\q\\c.exe",
                        std::nullopt, {u"C:\\q", 2417});
    EXPECT_EQ(registry.stringAt(key, u"DisplayName"), Text(u"Anzeige"));
    EXPECT_EQ(registry.stringAt(key, u"UninstallString"), Text(u"C:\\q\\c.exe -uninstall -launchrunonce:false"));
    EXPECT_EQ(registry.stringAt(key, u"DisplayIcon"), std::nullopt);

    // Set only now, because the write above has to succeed. Unlike a failed pre-approval, this
    // failure must reach the caller.
    registry.failWrites = true;
    EXPECT_THROW(writeUninstallEntry(registry, registry.root(), u"x", u"x", u"x", std::nullopt, {}), SystemError);
}

// What the installed-programs list shows beside the name: the vendor, the version, the
// folder and size, removal only (no Modify or Repair), and a silent removal command.
TEST(UninstallEntry, CarriesWhatTheInstalledProgramsListShows) {
    MemoryRegistry registry;
    const Text key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenbrook Streaming ServicesTEST";
    // The last argument supplies the folder and the size, which come back below as InstallLocation
    // and EstimatedSize. The folder contains a space on purpose: the quiet command has to quote
    // the program path to keep it in one piece.
    writeUninstallEntry(registry, registry.root(), u"Quenbrook Streaming ServicesTEST", u"Q", u"C:\\a b\\c.exe",
                        Text(u"C:\\a b\\custom.ico"), {u"C:\\a b", 2417});
    EXPECT_EQ(registry.stringAt(key, u"Publisher"), Text(u"Quenbrook"));
    EXPECT_EQ(registry.stringAt(key, u"DisplayVersion"), Text(u"1.0.1150"));
    EXPECT_EQ(registry.stringAt(key, u"InstallLocation"), Text(u"C:\\a b"));
    EXPECT_EQ(registry.dwordAt(key, u"EstimatedSize"), 2417u);
    EXPECT_EQ(registry.dwordAt(key, u"NoModify"), 1u);
    EXPECT_EQ(registry.dwordAt(key, u"NoRepair"), 1u);
    EXPECT_EQ(registry.stringAt(key, u"QuietUninstallString"),
              Text(u"\"C:\\a b\\c.exe\" -uninstall -launchrunonce:false -silent"));
    EXPECT_EQ(registry.stringAt(key, u"DisplayIcon"), Text(u"C:\\a b\\custom.ico"));

    // Removal is given the group, while writing was given the full product name. Both must lead to
    // the same key, or the entry would stay in the list.
    removeUninstallEntry(registry, registry.root(), u"TEST");
    EXPECT_FALSE(registry.exists(key));
}

TEST(PreApproval, AFailureIsLoggedAndSwallowed) {
    ScopedLogCapture capture;
    MemoryRegistry registry;
    registry.failWrites = true;
    // Must return normally although the write fails; an exception leaving this call would fail the
    // test, so the log is the only sign of the failure.
    addPreApproval(registry, registry.root(), u"");
    EXPECT_TRUE(capture.sender().contains(u"When installing approved guid in local_macine: "));
    EXPECT_FALSE(registry.exists(preApprovalKeyPath(u"")));
}

// Removing the COM registration of a group whose application entry is not kept for
// another group logs exactly what walking the registering script with that entry logs.
struct ApplicationEntryCase {
    const char* name;
    // Runs twice per case, once for each of the two registries compared, so it must produce the
    // same content each time.
    void (*prepare)(MemoryRegistry&);
    std::vector<Text> lastLines;  // the final regmisc lines
};

const Text kAppIds = u"Software\\Classes\\AppID";

// Where the AppID key is missing, the attempt to open it is logged twice, with code 6 if
// "Software\\Classes" is missing too and 2 if it exists. Once AppID exists, only deleting the
// absent entry fails. An empty list demands nothing of the last lines; those cases rest on the
// comparison with the script walk.
const ApplicationEntryCase kApplicationEntryCases[] = {
    {"empty registry",
     [](MemoryRegistry&) {},
     {u"When opening AppID: quenbrook.LRT1011: [6] AppID", u"When opening AppID: quenbrook.LRT1011: [6] AppID"}},
    {"classes without AppID",
     [](MemoryRegistry& r) { r.make(u"Software\\Classes"); },
     {u"When opening AppID: quenbrook.LRT1011: [2] AppID", u"When opening AppID: quenbrook.LRT1011: [2] AppID"}},
    {"AppID without the entry",
     [](MemoryRegistry& r) { r.make(kAppIds); },
     {u"When deleting activex.DLL: quenbrook.LRT1011: [2] activex.DLL"}},
    {"entry of this group",
     [](MemoryRegistry& r) {
         // The value names the type library of TEST, the very group being removed, so the entry
         // belongs to it and has to go.
         r.putValue(kAppIds + u"\\activex.DLL", u"AppID", {kStringValueType, braced(typeLibId(u"TEST"))});
     },
     {}},
    {"entry without an owner", [](MemoryRegistry& r) { r.make(kAppIds + u"\\activex.DLL"); }, {}},
};

// Keeps only the lines logged under "regmisc", in order, so entries of other log groups cannot
// disturb the comparison.
std::vector<Text> regmiscLines(const ScopedLogCapture& capture) {
    std::vector<Text> lines;
    for (const LogEntry& entry : capture.entries()) {
        if (entry.group == u"regmisc") lines.push_back(entry.message.textForm());
    }
    return lines;
}

TEST(ApplicationEntry, UnkeptCasesAreLoggedAsTheScriptWalkLogsThem) {
    for (const ApplicationEntryCase& c : kApplicationEntryCases) {
        SCOPED_TRACE(c.name);
        MemoryRegistry walked;
        c.prepare(walked);
        std::vector<Text> expected;
        {
            // Ends with this block, before the second capture starts, so each list holds the lines
            // of one removal only.
            ScopedLogCapture capture;
            removeScript(walked, comScript(u"TEST", std::nullopt, true), walked.root());
            expected = regmiscLines(capture);
        }
        MemoryRegistry registry;
        c.prepare(registry);
        ScopedLogCapture capture;
        removeComRegistration(registry, u"TEST", registry.root());

        const std::vector<Text> lines = regmiscLines(capture);
        EXPECT_EQ(lines, expected);
        // Guards the next step: with fewer lines than expected, the iterator would be moved to
        // before the start of the vector.
        ASSERT_GE(lines.size(), c.lastLines.size());
        EXPECT_EQ(std::vector<Text>(lines.end() - static_cast<std::ptrdiff_t>(c.lastLines.size()), lines.end()),
                  c.lastLines);
        // Equal logs are not enough; both ways must also leave the same keys behind.
        EXPECT_EQ(registry.allKeys(), walked.allKeys());
        EXPECT_FALSE(registry.exists(kAppIds + u"\\activex.DLL"));
    }
}

}  // namespace
}  // namespace kelvane::app
