// Browser storage discovery on the real file system under Wine: how the Win32 storage
// reads files that are missing, locked or folders, and that the search turns each of
// them into its log line instead of a failure of the run.
#include "data/browser_storage_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "capture_sender.h"
#include "core/failure.h"
#include "platform/files_win.h"
#include "platform/process_win.h"
#include "win_files.h"

namespace kelvane {
namespace {

using platform::FilePath;
using testing::ScopedLogCapture;
using testing::TestDirectory;
using testing::writeBytes;

// Builds small Silverlight stores in a test folder and drives either WinStorageSystem directly or
// SilverlightStorageCheck on top of it. RelocatedStorage changes nothing but the answer for the
// local application-data folder, so the search still goes through the real Win32 reads and
// listings. LockedFile, folders with file names and sparse files supply the inputs that cannot be
// read; a ScopedLogCapture, created before check() runs, shows which of them the search stepped
// over. kHour is in milliseconds (60 * 60 * 1000) and turns the current time into a stamp one hour
// old.
constexpr int64_t kHour = 3600000;

// The Win32 storage with its local application-data folder moved into a test folder.
class RelocatedStorage : public WinStorageSystem {
public:
    explicit RelocatedStorage(Text local) : local_(std::move(local)) {}
    // Answers with a value in every case, so a check built on this class does not meet the case of
    // an absent folder.
    std::optional<Text> localAppDataFolder() override { return local_; }

private:
    Text local_;
};

// An open handle that shares nothing, so that no one else can open the file.
class LockedFile {
public:
    // Share mode 0 also shuts out later opens from this same process, which is what makes readFile
    // fail here. The file must exist already (OPEN_EXISTING), and a failed open does not throw: a
    // test has to ask held() before it relies on the lock.
    explicit LockedFile(const Text& path)
        : handle_(CreateFileW(testing::wideText(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    // Locals go in reverse order, so a LockedFile declared after its TestDirectory gives the file
    // back before the folder object is destroyed.
    ~LockedFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Goes through UTF-16 directly, so no narrow code page can change a character of the path.
Text textOf(const std::filesystem::path& path) {
    return Text(path.u16string());
}

// A missing file must raise FileOpenError, while a folder or a locked file must raise IoFailure.
// EXPECT_THROW matches as a catch clause does, so a type derived from the named one passes as
// well.
TEST(WinBrowserStorage, ReadsWholeFilesAndRaisesIoFailuresForWhatCannotBeRead) {
    TestDirectory dir("storage");
    const Text root = textOf(dir.path());
    writeBytes(root + u"\\id.dat", "http://www.quenbrook.example");
    writeBytes(root + u"\\empty.xml", "");
    writeBytes(root + u"\\locked.dat", "x");
    std::filesystem::create_directories(dir.path() / "folder.xml");
    WinStorageSystem storage;

    const std::string expected = "http://www.quenbrook.example";
    // The bound of 1000 is far above the 28 bytes of the address, so the size limit plays no part
    // here. The result is the bare bytes, without a terminator.
    EXPECT_EQ(storage.readFile(FilePath(root + u"\\id.dat"), 1000),
              std::vector<uint8_t>(expected.begin(), expected.end()));
    // An empty file is a valid result and must stay distinct from a file that cannot be read.
    EXPECT_TRUE(storage.readFile(FilePath(root + u"\\empty.xml"), 1000).empty());
    EXPECT_THROW(storage.readFile(FilePath(root + u"\\missing.xml"), 1000), FileOpenError);
    EXPECT_THROW(storage.readFile(FilePath(root + u"\\folder.xml"), 1000), IoFailure);
    // Held until the end of the test. The listing below still counts the file, because an
    // exclusive handle blocks opening it, not seeing its name.
    LockedFile lock(root + u"\\locked.dat");
    ASSERT_TRUE(lock.held());
    EXPECT_THROW(storage.readFile(FilePath(root + u"\\locked.dat"), 1000), IoFailure);

    // A folder that does not exist lists as empty instead of throwing, unlike a file that does not
    // exist.
    EXPECT_TRUE(storage.listFiles(FilePath(root + u"\\missing")).empty());
    // The four are id.dat, empty.xml, locked.dat and folder.xml: folders are listed along with
    // files, so a caller can be handed a folder under a file's name.
    EXPECT_EQ(storage.listFiles(FilePath(root)).size(), 4u);
    EXPECT_TRUE(storage.isDirectory(FilePath(root + u"\\folder.xml")));
    EXPECT_FALSE(storage.isDirectory(FilePath(root + u"\\id.dat")));
}

TEST(WinBrowserStorage, UnreadableStorageFilesAreLoggedAndTheSearchGoesOn) {
    TestDirectory dir("storage");
    const Text local = textOf(dir.path());
    const Text store = local + u"\\Microsoft\\Silverlight\\is";
    const Text site = store + u"\\a\\1\\s\\vendor";
    const Text lockedSite = store + u"\\b\\1\\s\\other";
    // Creates the missing parents too, so the site folder exists before id.dat is written into it.
    // The last component, named like the xml file, is itself a folder, which makes reading it
    // fail.
    std::filesystem::create_directories(std::filesystem::path(std::u16string(site)) / "f" / "lumoeula.xml");
    std::filesystem::create_directories(std::filesystem::path(std::u16string(site)) / "g");
    std::filesystem::create_directories(std::filesystem::path(std::u16string(lockedSite)));
    writeBytes(site + u"\\id.dat", "http://www.quenbrook.example");
    // Both sites carry the same address, so the locked one is lost because of the read error and
    // not because its address differs.
    writeBytes(lockedSite + u"\\id.dat", "http://www.quenbrook.example");
    // Taken from the clock at run time, so the stamp is one hour old on whichever day the test
    // runs.
    const int64_t fresh = platform::currentTimeMillis() - kHour;
    writeBytes(site + u"\\g\\lumoeula.xml",
               "<lumoeula version=\"0905190.en\" timestamp=\"" + std::to_string(fresh) + "\"/>");
    LockedFile lock(lockedSite + u"\\id.dat");
    ASSERT_TRUE(lock.held());

    ScopedLogCapture capture;
    RelocatedStorage storage(local);
    SilverlightStorageCheck check(storage);
    // The inner parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(check.check(Text(u"www.quenbrook.example")), (PreacceptedEula{u"0905190.en", u"installersilvercookie"}));
    // The answer and both log lines are required together: a read error may neither end the search
    // nor pass in silence.
    EXPECT_TRUE(capture.sender().contains(u"Error reading idFile at: " + lockedSite + u"\\id.dat. quenbrook.LRT"));
    EXPECT_TRUE(capture.sender().contains(u"Error reading xmlFile at: " + site + u"\\f\\lumoeula.xml. quenbrook.LRT"));
}

// A file that holds exactly its bound is read; one byte more and it is a file that
// cannot be read, named in the failure.
TEST(WinBrowserStorage, AFileBeyondItsBoundIsAnIoFailure) {
    TestDirectory dir("storage");
    const Text root = textOf(dir.path());
    const std::string address = "http://www.quenbrook.example";
    writeBytes(root + u"\\id.dat", address);
    WinStorageSystem storage;
    // The address has 28 bytes: a bound of 28 returns all of them, a bound of 27 throws with the
    // text "holds more than 27 bytes".
    const auto bound = static_cast<int32_t>(address.size());

    EXPECT_EQ(storage.readFile(FilePath(root + u"\\id.dat"), bound).size(), address.size());
    // Written as try and catch because the message is compared too; ADD_FAILURE covers the case
    // that nothing is thrown.
    try {
        storage.readFile(FilePath(root + u"\\id.dat"), bound - 1);
        ADD_FAILURE() << "a file beyond its bound was read";
    } catch (const IoFailure& failure) {
        // A failure without a message becomes an empty text and fails the comparison, instead of
        // an empty optional being read.
        EXPECT_EQ(failure.message().value_or(Text()),
                  root + u"\\id.dat: holds more than " + decimalText(bound - 1) + u" bytes");
    }
}

// A site whose "id.dat" or "lumoeula.xml" is huge (a sparse file of 300 MiB) is skipped
// as an unreadable one, without reading the file into memory; the other site is found.
TEST(WinBrowserStorage, HugeStorageFilesAreSkippedWithoutBeingLoaded) {
    TestDirectory dir("storage");
    const Text local = textOf(dir.path());
    const Text store = local + u"\\Microsoft\\Silverlight\\is";
    const Text huge = store + u"\\a\\1\\s\\huge";
    const Text site = store + u"\\b\\1\\s\\vendor";
    std::filesystem::create_directories(std::filesystem::path(std::u16string(huge)));
    std::filesystem::create_directories(std::filesystem::path(std::u16string(site)) / "f");
    std::filesystem::create_directories(std::filesystem::path(std::u16string(site)) / "g");
    // 300 << 20 is 314572800 bytes, nearly nineteen times the growth of 16777216 bytes allowed at
    // the end, so loading even one of the two files would show.
    constexpr int64_t kHuge = 300LL << 20;
    testing::writeSparseFile(huge + u"\\id.dat", kHuge);
    writeBytes(site + u"\\id.dat", "http://www.quenbrook.example");
    testing::writeSparseFile(site + u"\\f\\lumoeula.xml", kHuge);
    const int64_t fresh = platform::currentTimeMillis() - kHour;
    writeBytes(site + u"\\g\\lumoeula.xml",
               "<lumoeula version=\"0905190.en\" timestamp=\"" + std::to_string(fresh) + "\"/>");
    // Taken after the files are set up, so what is measured is the search itself. A peak never
    // falls, so the unsigned difference below cannot wrap around.
    const uint64_t peakBefore = platform::memoryInfo(GetCurrentProcess()).peakPagefileUsage;

    ScopedLogCapture capture;
    RelocatedStorage storage(local);
    SilverlightStorageCheck check(storage);
    EXPECT_EQ(check.check(Text(u"www.quenbrook.example")), (PreacceptedEula{u"0905190.en", u"installersilvercookie"}));

    EXPECT_TRUE(capture.sender().contains(u"Error reading idFile at: " + huge + u"\\id.dat. quenbrook.LRT"));
    EXPECT_TRUE(capture.sender().contains(u"Error reading xmlFile at: " + site + u"\\f\\lumoeula.xml. quenbrook.LRT"));
    const uint64_t peakAfter = platform::memoryInfo(GetCurrentProcess()).peakPagefileUsage;
    EXPECT_LT(peakAfter - peakBefore, 16u << 20) << "peak before " << peakBefore << ", after " << peakAfter;
}

}  // namespace
}  // namespace kelvane
