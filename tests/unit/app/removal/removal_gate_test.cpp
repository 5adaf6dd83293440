// The removal's gate: which paths, keys and values are the product's own, however a
// path is spelled.
#include "app/removal/removal_gate.h"

#include <gtest/gtest.h>

#include <map>

#include "app/registration/names.h"
#include "capture_sender.h"
#include "support/strings.h"

namespace kelvane::app {
namespace {

using kelvane::testing::ScopedLogCapture;
using platform::FilePath;

// A plain character array, so it has to be wrapped in Text before + can join anything to it. The
// constants below are built from one another at start-up, top to bottom, so each must stay below
// those it uses.
constexpr char16_t kLocal[] = u"C:\\Users\\u\\AppData\\Local";
// The ending INT has to match the group given to the fixture's gate. The same folder without INT
// stands among the refused cases.
const Text kOwn = Text(kLocal) + u"\\Quenbrook\\Quenbrook Streaming ServicesINT";
// Added to the gate by the same call as kOwn and also with false for the link, yet its files are
// expected as SharedFolder: the path alone makes the difference.
const Text kShared = u"C:\\Users\\u\\AppData\\LocalLow";
const Text kPrograms = u"C:\\Users\\u\\Start Menu\\Programs";
// A child of kPrograms, so the cases can show that allowing this folder opens neither its parent
// nor its siblings.
const Text kMenu = kPrograms + u"\\Quenbrook Streaming ServicesINT";
const Text kDesktop = u"C:\\Users\\u\\Desktop";
const Text kPlugins = u"C:\\Users\\u\\AppData\\Roaming\\Mozilla\\Plugins";
// Lies below the same Local folder as kOwn, so the temporary folder's narrower rules must hold
// although the two share a long prefix.
const Text kTemp = u"C:\\Users\\u\\AppData\\Local\\Temp";

// 8.3 spellings the system would resolve, as a table of short → long prefixes.
class TableSpelling : public PathSpelling {
public:
    // Walked in key order, and each entry is applied to what the one before it left, so a key that
    // matches another entry's long form would be replaced in turn.
    std::map<Text, Text> shortToLong;
    // Swaps a known short prefix for its long form and keeps the rest: with the fixture's table,
    // ...\Local\QUENBR~1\QUENBR~1\a.dll becomes kOwn\a.dll. A path that no entry matches comes
    // back unchanged.
    Text longForm(const Text& path) override {
        Text result = path;
        for (const auto& [shortText, longText] : shortToLong) {
            // Both sides are lowered for the comparison only. The tail is cut from the text as
            // spelled, so its letter case survives and the gate still has to cope with it.
            if (toLowerCase(result).starts_with(toLowerCase(shortText))) {
                result = longText + result.substr(shortText.size());
            }
        }
        return result;
    }
};

class RemovalGateTest : public ::testing::Test {
protected:
    // The gate gets the spelling object while its table is still empty. The 8.3 cases pass only
    // because the entries made here are seen when a path is asked about later.
    RemovalGateTest() : gate(u"INT", spelling) {
        spelling.shortToLong[u"C:\\Users\\u\\AppData\\Local\\QUENBR~1\\QUENBR~1"] = kOwn;
        spelling.shortToLong[u"C:\\Users\\u\\APPDATA\\LOCAL\\TEMP\\LUM1A~1.TMP"] = kTemp + u"\\lum1A2B.tmp";
        // The second argument says whether the folder is a link, and the list holds extra file
        // names. An own folder needs no such names, since everything inside it is allowed.
        gate.addInstallationFolder(FilePath(kOwn), false, {});
        // The extra name is what lets custom-launcher.exe through in the shared folder, where
        // files pass by name and not by place.
        gate.addInstallationFolder(FilePath(kShared), false, {u"custom-launcher.exe"});
        // Names are matched without letter case, so licence.LNK passes, but only directly in the
        // folder: sub\Licence.lnk is refused.
        gate.addStartMenuFolder(FilePath(kMenu), {u"Quenbrook Streaming ServicesINT.lnk", u"Licence.lnk"});
        gate.addDesktop(FilePath(kDesktop), {u"Quenbrook Streaming ServicesINT.lnk"});
        // No names are handed over here. The gate derives them from its group, so
        // npquenbrookINT.dll passes and npquenbrook.dll does not.
        gate.addPluginFolder(FilePath(kPlugins));
        // This one call also covers the group's backup folder inside the temporary folder, which
        // the cases expect as BackupFolder and not as TemporaryFolder.
        gate.addTemporaryFolder(FilePath(kTemp));
    }
    // Must stay declared before the gate: members are built in this order, and the gate's
    // constructor is given this object.
    TableSpelling spelling;
    RemovalGate gate;
};

// One path as a caller might spell it, and the kind of place the gate should find for it.
struct PathCase {
    Text path;
    std::optional<PlaceKind> place;  // none: refused
};

// Dots are resolved before the place is judged: kOwn\.\sub\..\a.dll is kOwn\a.dll and passes,
// while kOwn\..\..\Documents\letter.doc climbs to Local\Documents and is refused.
TEST_F(RemovalGateTest, AllowsOnlyPathsInsideTheProductsPlaces) {
    // Temporary names depend on both digits and place. lum1A2B.tmp has hexadecimal digits after
    // lum and passes in the temporary folder, lumzz.tmp does not. lum3C.tmp passes in the
    // start-menu folder, but lum1F.tmp is refused in the shared one, and lum5EED.exe passes in the
    // temporary folder alone.
    const PathCase cases[] = {
        // The product's own folder: everything in it, the folder itself included.
        {kOwn, PlaceKind::InstallationFolder},
        {kOwn + u"\\tiv-1-0-x.dll", PlaceKind::InstallationFolder},
        {kOwn + u"\\LUMOPROGRAM-L03\\bin\\a.dll", PlaceKind::InstallationFolder},
        {kOwn + u"\\tmp-user-notes.txt", PlaceKind::InstallationFolder},
        // Letter case, separators, "." and ".." as Windows reads them.
        {toUpperCase(kOwn) + u"\\A.DLL", PlaceKind::InstallationFolder},
        {u"c:/users/u/appdata/local/quenbrook/quenbrook streaming servicesint/a.dll", PlaceKind::InstallationFolder},
        {kOwn + u"\\.\\sub\\..\\a.dll", PlaceKind::InstallationFolder},
        {kOwn + u"\\..\\..\\Documents\\letter.doc", std::nullopt},
        {kOwn + u"\\..", std::nullopt},
        // An 8.3 spelling resolves to the long form first.
        {u"C:\\Users\\u\\AppData\\Local\\QUENBR~1\\QUENBR~1\\a.dll", PlaceKind::InstallationFolder},
        {u"C:\\Users\\u\\APPDATA\\LOCAL\\TEMP\\LUM1A~1.TMP", PlaceKind::TemporaryFolder},
        // A name Windows would read otherwise than it looks.
        {kOwn + u"\\a.dll.", std::nullopt},
        {kOwn + u"\\a.dll ", std::nullopt},
        {kOwn + u"\\a.dll:secret", std::nullopt},
        {kOwn + u"\\*.dll", std::nullopt},
        {kOwn + u"\\sub...\\a.dll", std::nullopt},
        // Roots Windows passes on or sends elsewhere.
        {u"\\\\?\\" + kOwn + u"\\a.dll", std::nullopt},
        {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Users\\u\\Documents\\a.doc", std::nullopt},
        {u"\\\\.\\C:\\Users\\u\\Documents\\a.doc", std::nullopt},
        {u"\\??\\" + kOwn + u"\\a.dll", std::nullopt},
        {u"\\\\server\\share\\a.dll", std::nullopt},
        {u"\\Users\\u\\Documents\\a.doc", std::nullopt},
        {u"a.dll", std::nullopt},
        {u"", std::nullopt},
        // A shared folder: only the product's names directly in it, and its own folders.
        {kShared, std::nullopt},
        {kShared + u"\\QuenbrookClientINT.exe", PlaceKind::SharedFolder},
        {kShared + u"\\EULA.RTF", PlaceKind::SharedFolder},
        {kShared + u"\\custom-launcher.exe", PlaceKind::SharedFolder},
        {kShared + u"\\tiv-1002012-0-module.xml", PlaceKind::SharedFolder},
        {kShared + u"\\lum1F.tmp", std::nullopt},
        // A program folder there may be another's: neither it nor what it holds.
        {kShared + u"\\LUMOPROGRAM-L03-N00", std::nullopt},
        {kShared + u"\\LUMOPROGRAM-L03-N00\\content.txt", std::nullopt},
        {kShared + u"\\LUMOPROGRAM-L03-N00\\x\\y.dll", std::nullopt},
        // The group's own backup folder by its exact name (case ignored), and no other.
        {kShared + u"\\Quenbrook Streaming ServicesINT previous installation", PlaceKind::SharedFolder},
        {kShared + u"\\Quenbrook Streaming ServicesINT previous installation\\1-a.dll", PlaceKind::SharedFolder},
        {kShared + u"\\quenbrook streaming servicesint PREVIOUS installation\\1-a.dll", PlaceKind::SharedFolder},
        {kShared + u"\\Quenbrook Streaming Services previous installation\\1-a.dll", std::nullopt},
        {kShared + u"\\Quenbrook Streaming ServicesINT previous installation 2\\1-a.dll", std::nullopt},
        {kShared + u"\\tmp-other-program.log", std::nullopt},
        {kShared + u"\\install.xml", std::nullopt},
        {kShared + u"\\Other\\QuenbrookClientINT.exe", std::nullopt},
        {kShared + u"\\Microsoft\\Internet Explorer\\data.dat", std::nullopt},
        // The start-menu folder and its named shortcuts.
        {kMenu, PlaceKind::StartMenuFolder},
        {kMenu + u"\\licence.LNK", PlaceKind::StartMenuFolder},
        {kMenu + u"\\lum3C.tmp", PlaceKind::StartMenuFolder},
        {kMenu + u"\\Other.lnk", std::nullopt},
        {kMenu + u"\\sub\\Licence.lnk", std::nullopt},
        {kPrograms, std::nullopt},
        {kPrograms + u"\\Other Program\\Other.lnk", std::nullopt},
        // The desktop shortcut, the plug-in files, the temporary folder, the backups.
        {kDesktop + u"\\Quenbrook Streaming ServicesINT.lnk", PlaceKind::Desktop},
        {kDesktop + u"\\letter.doc", std::nullopt},
        {kDesktop, std::nullopt},
        {kPlugins + u"\\npquenbrookINT.dll", PlaceKind::PluginFolder},
        {kPlugins + u"\\npquenbrookINT.xpt", PlaceKind::PluginFolder},
        {kPlugins + u"\\npquenbrook.dll", std::nullopt},
        {kPlugins + u"\\npflash.dll", std::nullopt},
        {kTemp + u"\\lum1A2B.tmp", PlaceKind::TemporaryFolder},
        {kTemp + u"\\lumzz.tmp", std::nullopt},
        {kTemp + u"\\LUM5EED.EXE", PlaceKind::TemporaryFolder},  // the uninstaller moved or copied
        {kTemp + u"\\lum5EED.dll", std::nullopt},
        {kTemp + u"\\lumzz.exe", std::nullopt},
        {kShared + u"\\lum5EED.exe", std::nullopt},
        {kMenu + u"\\lum5EED.exe", std::nullopt},
        {kTemp + u"\\user.tmp", std::nullopt},
        {kTemp + u"\\sub\\lum1.tmp", std::nullopt},
        {kTemp, std::nullopt},
        {kTemp + u"\\Quenbrook Streaming ServicesINT previous installation\\set-aside.dat", PlaceKind::BackupFolder},
        {kTemp + u"\\Quenbrook Streaming Services previous installation\\set-aside.dat", std::nullopt},
        // Everything else.
        {u"C:\\Windows\\System32\\kernel32.dll", std::nullopt},
        {u"C:\\Users\\u\\Documents\\letter.doc", std::nullopt},
        {Text(kLocal) + u"\\Quenbrook\\Quenbrook Streaming Services\\a.dll", std::nullopt},
    };
    for (const PathCase& c : cases) {
        // Every row fails on the same source lines, so the trace is what tells which path went
        // wrong.
        SCOPED_TRACE(narrow(c.path));
        const std::optional<GatedPath> gated = gate.allows(c.path);
        // An ASSERT, because the kind is read from both optionals below. Once they agree, testing
        // gated alone is enough to know that c.place holds a value. A mismatch ends the test at
        // that row.
        ASSERT_EQ(gated.has_value(), c.place.has_value());
        if (gated) {
            EXPECT_EQ(gated->kind(), *c.place);
        }
    }
}

TEST_F(RemovalGateTest, AGatedPathCarriesItsLongFormAndThePlacesRoot) {
    // Both a short prefix and a tail in capitals. The table turns this into kOwn\SUB\A.DLL, so the
    // match with \sub\a.dll below also needs letter case to be ignored.
    const std::optional<GatedPath> gated = gate.allows(u"C:\\Users\\u\\AppData\\Local\\QUENBR~1\\QUENBR~1\\SUB\\A.DLL");
    ASSERT_TRUE(gated);
    EXPECT_EQ(gated->path(), FilePath(kOwn + u"\\sub\\a.dll"));
    // The root is the place as it was added, not the file's parent, which here would be kOwn\sub.
    EXPECT_EQ(gated->root(), FilePath(kOwn));
    EXPECT_FALSE(gated->rootMayBeLink());
    // kShared was added with false for the link as well, so this answer comes from its being a
    // shared folder and not from that flag.
    EXPECT_TRUE(gate.allows(kShared + u"\\eula.rtf")->rootMayBeLink());
}

// The path is the product's own for the empty group. Only the link flag turns it into a shared
// folder, because what a link leads to may hold other people's files.
TEST(RemovalGate, AnInstallationFolderThatIsALinkIsASharedFolder) {
    RemovalGate gate(u"", plainSpelling());
    const Text folder = Text(kLocal) + u"\\Quenbrook\\Quenbrook Streaming Services";
    gate.addInstallationFolder(FilePath(folder), true, {});
    EXPECT_EQ(gate.allows(folder + u"\\QuenbrookClient.exe")->kind(), PlaceKind::SharedFolder);
    // Inside a real own folder a tmp- file passes, as kOwn\tmp-user-notes.txt does. Behind a link
    // its name proves nothing.
    EXPECT_FALSE(gate.allows(folder + u"\\tmp-user.txt"));
    EXPECT_FALSE(gate.allows(folder + u"\\hs_err_1.log"));
    EXPECT_FALSE(gate.allows(folder + u"\\user\\letter.doc"));
    // Refusing the folder itself keeps the removal from taking away the link or what it leads to.
    EXPECT_FALSE(gate.allows(folder));
}

// Network paths are refused in general, as \\server\share\a.dll shows in the table above. An
// installation on a network share still has to be removable, so a root passes when a place was
// added with it.
TEST(RemovalGate, ANetworkRootIsAllowedOnlyAsThePlaceItselfIsSpelled) {
    RemovalGate gate(u"", plainSpelling());
    const Text folder = u"\\\\server\\home\\u\\Quenbrook\\Quenbrook Streaming Services";
    gate.addInstallationFolder(FilePath(folder), false, {});
    EXPECT_EQ(gate.allows(folder + u"\\a.dll")->kind(), PlaceKind::InstallationFolder);
    // Server and share names are compared without letter case, like the rest of the path.
    EXPECT_TRUE(gate.allows(u"\\\\SERVER\\HOME\\u\\quenbrook\\quenbrook streaming services\\b\\c.dll"));
    EXPECT_FALSE(gate.allows(folder + u"\\..\\..\\letter.doc"));
    EXPECT_FALSE(gate.allows(folder + u"\\a.dll."));
    // Windows would reach the same file by this spelling, but the place was added without the
    // \\?\UNC prefix, so the gate does not equate the two.
    EXPECT_FALSE(gate.allows(u"\\\\?\\UNC\\server\\home\\u\\Quenbrook\\Quenbrook Streaming Services\\a.dll"));
    EXPECT_FALSE(gate.allows(u"\\\\server\\home\\u\\letter.doc"));
    // Begins with the folder's full text, yet is a sibling: a match has to end at a separator, not
    // in the middle of a name.
    EXPECT_FALSE(gate.allows(folder + u"-other\\a.dll"));
}

TEST(RemovalGate, ARefusalIsLogged) {
    // Has to exist before the check, or the line would be logged with nothing here to catch it.
    ScopedLogCapture capture;
    RemovalGate gate(u"", plainSpelling());
    // Goes through check and not allows, since the log line is part of what is tested.
    EXPECT_FALSE(gate.check(u"C:\\Users\\u\\Documents\\letter.doc"));
    EXPECT_TRUE(capture.sender().contains(u"Leaves C:\\Users\\u\\Documents\\letter.doc: it is not the product's own"));
}

// The root belongs to the case: the group's key below Software\Quenbrook is allowed for the
// current user and refused for the local machine.
struct KeyCase {
    RegistryRootKind root;
    Text path;
    bool allowed;
};

TEST(RemovalGate, AllowsOnlyTheProductsOwnKeys) {
    RemovalGate gate(u"INT", plainSpelling());
    // Class ids and plug-in key names are computed from the group, so the rows follow names.h.
    // Names must match as whole components: ...ServicesINT\Demo Version passes as a subkey,
    // ...ServicesINTX is another name, and a doubled separator is refused.
    const KeyCase cases[] = {
        {RegistryRootKind::CurrentUser, u"Software\\Quenbrook\\Quenbrook Streaming ServicesINT", true},
        {RegistryRootKind::CurrentUser, u"software\\quenbrook\\quenbrook streaming servicesint\\Demo Version", true},
        {RegistryRootKind::CurrentUser,
         u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenbrook Streaming ServicesINT", true},
        {RegistryRootKind::CurrentUser, u"Software\\Classes\\QUENBROOKINT\\shell\\open\\command", true},
        {RegistryRootKind::CurrentUser, u"Software\\Classes\\CLSID\\" + braced(classId(u"INT")), true},
        {RegistryRootKind::LocalMachine, u"Software\\Classes\\CLSID\\" + braced(classId(u"INT")) + u"\\InprocServer32",
         true},
        {RegistryRootKind::LocalMachine,
         u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\PreApproved\\" + braced(classId(u"INT")), true},
        {RegistryRootKind::CurrentUser, u"Software\\MozillaPlugins\\" + pluginKeyName(u"INT") + u"\\MimeTypes", true},
        {RegistryRootKind::CurrentUser, u"Software\\Quenbrook\\Cleanup\\Quenbrook Streaming ServicesINT", true},
        // Shared containers, other groups, other programs, and the machine's own.
        {RegistryRootKind::CurrentUser, u"Software\\Quenbrook", false},
        {RegistryRootKind::CurrentUser, u"Software\\Quenbrook\\Quenbrook Streaming Services", false},
        {RegistryRootKind::CurrentUser, u"Software\\Quenbrook\\Quenbrook Streaming ServicesINTX", false},
        {RegistryRootKind::CurrentUser, u"Software\\Classes", false},
        {RegistryRootKind::CurrentUser, u"Software\\Classes\\CLSID", false},
        {RegistryRootKind::CurrentUser, u"Software\\Classes\\.txt", false},
        {RegistryRootKind::CurrentUser, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
        {RegistryRootKind::CurrentUser, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", false},
        {RegistryRootKind::LocalMachine, u"Software\\Quenbrook\\Quenbrook Streaming ServicesINT", false},
        {RegistryRootKind::LocalMachine, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
        {RegistryRootKind::CurrentUser, u"Software\\Quenbrook\\\\Quenbrook Streaming ServicesINT", false},
        {RegistryRootKind::CurrentUser, u"", false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        // An EXPECT is enough here: nothing is read from the result, so the remaining rows still
        // run after a failure.
        EXPECT_EQ(gate.checkKey(c.root, c.path), c.allowed);
    }
}

// Run is refused as a key in the test above, but the product's value in it must go. Checking
// values apart from keys lets the entry be deleted while the shared key stays.
TEST(RemovalGate, AllowsTheProductsValuesOfSharedKeysAndNoOthers) {
    RemovalGate gate(u"INT", plainSpelling());
    const Text run = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const Text runOnce = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    EXPECT_TRUE(gate.checkValue(RegistryRootKind::CurrentUser, run, u"Quenbrook Streaming ServicesINT"));
    // The RunOnce entry carries the ending " cleanup" after the group's name, unlike the one in
    // Run.
    EXPECT_TRUE(gate.checkValue(RegistryRootKind::CurrentUser, runOnce, u"Quenbrook Streaming ServicesINT cleanup"));
    // Below the group's own key the value's name does not matter, since the whole key may go.
    EXPECT_TRUE(gate.checkValue(RegistryRootKind::CurrentUser, u"Software\\Quenbrook\\Quenbrook Streaming ServicesINT",
                                u"anything"));
    EXPECT_FALSE(gate.checkValue(RegistryRootKind::CurrentUser, run, u"Other Program"));
    // Another group's entry, the one with the empty ending, which must survive the removal of INT.
    EXPECT_FALSE(gate.checkValue(RegistryRootKind::CurrentUser, run, u"Quenbrook Streaming Services"));
    // The right key path and value name under the machine's root are still refused, so the root is
    // judged together with them.
    EXPECT_FALSE(gate.checkValue(RegistryRootKind::LocalMachine, run, u"Quenbrook Streaming ServicesINT"));
    // The product's value name does not help in a shared key where the product is not expected to
    // have one.
    EXPECT_FALSE(gate.checkValue(RegistryRootKind::CurrentUser,
                                 u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies",
                                 u"Quenbrook Streaming ServicesINT"));
}

}  // namespace
}  // namespace kelvane::app
