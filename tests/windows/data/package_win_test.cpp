// Extraction against the real file system under Wine: the bytes, the times, the paths
// reported as created, a file held open by another handle, and the package this build
// embeds.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "capture_sender.h"
#include "data/buffer.h"
#include "data/installer_context.h"
#include "data/package.h"
#include "data/texttable.h"
#include "data/xml/xml_node.h"
#include "data/xml/xml_parser.h"
#include "platform/files_win.h"
#include "platform/wide_win.h"
#include "support/strings.h"
#include "win_files.h"

namespace kelvane {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::FilePath;
namespace fs = std::filesystem;

// Builds packages in memory with writePackageEntry, unpacks them with extractPackage through
// winPackageFileSystem() into a scratch folder, and reads the outcome back from disk. The fixture
// connects the two callbacks: paths reported as created collect in created, and a failed write is
// put to the test's Answer, which returns Stop, Skip or Retry. Extraction appends to created
// without clearing it, so a test that extracts again clears it in between. str() narrows texts for
// the messages of failed checks.
std::string str(TextView t) {
    return narrow(t);
}
// Takes the characters without a terminator, so bytesOf("new") is exactly three bytes.
Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Binary mode keeps line ends and control bytes as they are on disk. A file that cannot be opened
// gives an empty result, just like an empty file, so a test for an empty file has to check its
// existence separately.
Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WindowsExtraction : public ::testing::Test {
protected:
    void SetUp() override { directory = FilePath(Text(root.u16string())); }

    // For std::filesystem and streams; directory.withName() gives the same file as a FilePath for
    // the platform functions and for comparison with created.
    fs::path at(const char16_t* name) const { return root / fs::path(std::u16string(name)); }

    using Answer = std::function<FailedWrite(const Text& path, const IoFailure& failure)>;

    // Returns what extractPackage returns: false after a Stop, but true when failed entries were
    // skipped or written on a retry. A test that cares about failures therefore has to look at
    // what its Answer was shown.
    bool extractInto(const FilePath& target, const Bytes& bytes, const Answer& answer) {
        LumoBuffer buffer = LumoBuffer::view(bytes.data(), static_cast<int32_t>(bytes.size()));
        ExtractionEvents events;
        events.created = [this](const FilePath& path) { created.push_back(path); };
        events.writeFailed = answer;
        return extractPackage(target, buffer, events, winPackageFileSystem());
    }
    bool extract(const Bytes& bytes, const Answer& answer) { return extractInto(directory, bytes, answer); }

    // With this answer a single failed write makes extract() return false, so asserting true also
    // asserts that no write failed.
    static Answer stopping() {
        return [](const Text&, const IoFailure&) { return FailedWrite::Stop; };
    }

    testing::ScopedLogCapture capture;
    testing::TestDirectory scratch{"kelvane-package"};
    // Refers into scratch, so it must stay declared after it: members are initialised in the order
    // of declaration.
    const fs::path& root = scratch.path();
    FilePath directory;
    std::vector<FilePath> created;
};

// Entries are appended in the order given, and the tests rely on it: an entry placed after a
// failing one shows whether extraction went on. kNoPackageTime as the third value makes an entry
// without a stored time.
Bytes package(const std::vector<std::tuple<Text, Bytes, int64_t>>& entries) {
    LumoBuffer buffer;
    for (const auto& [name, data, time] : entries) writePackageEntry(name, buffer, data, time);
    return buffer.takeAll();
}

TEST_F(WindowsExtraction, WritesTheBytesAndStampsTheLastWriteTime) {
    // i * 7 cut to a byte runs through all 256 values (i = 37 gives 259, stored as 3), so bytes
    // that a text-mode write would alter are among them.
    Bytes big(200000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    // Read before the extraction starts, as the lower limit for the time of now.txt.
    const int64_t before = platform::currentTimeMillis();
    ASSERT_TRUE(extract(package({{u"stamped.txt", bytesOf("stamped"), 1265041888000},
                                 {u"now.txt", bytesOf("now"), kNoPackageTime},
                                 {u"empty.txt", {}, 1265041888000},
                                 {u"Grüße 中文.txt", bytesOf("utf"), 1265041888000},
                                 {u"big.bin", big, 1265041888000}}),
                        stopping()));

    EXPECT_EQ(fileBytes(at(u"stamped.txt")), bytesOf("stamped"));
    EXPECT_EQ(fileBytes(at(u"big.bin")), big);
    EXPECT_EQ(fileBytes(at(u"Grüße 中文.txt")), bytesOf("utf"));
    // Checked first because file_size throws for a missing file.
    ASSERT_TRUE(fs::exists(at(u"empty.txt")));
    EXPECT_EQ(fs::file_size(at(u"empty.txt")), 0u);

    // 1265041888000 is 2010-02-01 16:31:28 UTC.
    EXPECT_EQ(platform::modifiedTime(directory.withName(u"stamped.txt")), std::optional<int64_t>(1265041888000));
    EXPECT_EQ(platform::modifiedTime(directory.withName(u"Grüße 中文.txt")), std::optional<int64_t>(1265041888000));
    // now.txt was packed with kNoPackageTime, so its time has to come from the write itself.
    const std::optional<int64_t> now = platform::modifiedTime(directory.withName(u"now.txt"));
    ASSERT_TRUE(now.has_value());
    // The slack of two seconds allows for file systems with coarse write times; FAT, for one,
    // stores them in steps of two seconds.
    EXPECT_GE(*now, before - 2000);  // the time of writing, not a stored one
    // One report for each of the five entries, the empty file included.
    EXPECT_EQ(created.size(), 5u);
}

TEST_F(WindowsExtraction, ExistingFileIsReplaced) {
    // The temporary stream closes at the end of this statement, so the file is free before
    // extraction. Its content is longer than the new one on purpose: a write that did not truncate
    // would leave "newolder and longer content".
    std::ofstream(at(u"a.txt"), std::ios::binary) << "an older and longer content";
    ASSERT_TRUE(extract(package({{u"a.txt", bytesOf("new"), kNoPackageTime}}), stopping()));
    EXPECT_EQ(fileBytes(at(u"a.txt")), bytesOf("new"));
}

TEST_F(WindowsExtraction, HeldFileFailsTheWriteAndRetryWritesItOnceReleased) {
    std::ofstream(at(u"held.dll"), std::ios::binary) << "old";
    // Share mode 0 makes any other open fail with error 32, ERROR_SHARING_VIOLATION, until this
    // handle is closed.
    HANDLE held = CreateFileW(at(u"held.dll").wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const Bytes bytes = package({{u"held.dll", bytesOf("new"), 5}, {u"next.txt", bytesOf("n"), 6}});

    // Stop at the first failure: the held file stays recorded for the rollback.
    std::vector<Text> shown;
    // Keeps path and message as one text, so a single comparison covers both.
    const Answer stop = [&](const Text& path, const IoFailure& failure) {
        shown.push_back(path + u"|" + messageWithoutSubject(failure));
        return FailedWrite::Stop;
    };
    EXPECT_FALSE(extract(bytes, stop));
    // The path is reported although the write failed, because a file that was opened for writing
    // may already have lost its old content.
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], directory.withName(u"held.dll"));
    // Stop ends the whole extraction, not just the entry that failed.
    EXPECT_FALSE(fs::exists(at(u"next.txt")));
    ASSERT_EQ(shown.size(), 1u);
    // rfind with position 0 tests for a prefix. The comparison ends after "[32] " because the
    // system's own wording follows, and that depends on its language.
    EXPECT_EQ(shown[0].rfind(directory.withName(u"held.dll").text() + u"|[32] ", 0), 0u) << str(shown[0]);

    // The user closes the other program and answers Retry.
    created.clear();
    shown.clear();
    // Releases the file from inside the callback, so that the retry finds it free. Resetting held
    // marks the handle as closed and keeps the line after the extraction from closing it twice.
    const Answer retryAfterRelease = [&](const Text& path, const IoFailure& failure) {
        shown.push_back(path + u"|" + messageWithoutSubject(failure));
        CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
        return FailedWrite::Retry;
    };
    EXPECT_TRUE(extract(bytes, retryAfterRelease));
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    // One question in all: the second attempt at the entry succeeded.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(directory.withName(u"held.dll").text() + u"|[32] ", 0), 0u) << str(shown[0]);
    EXPECT_EQ(fileBytes(at(u"held.dll")), bytesOf("new"));
    EXPECT_EQ(fileBytes(at(u"next.txt")), bytesOf("n"));
    // held.dll was tried twice but is reported once, next to next.txt.
    EXPECT_EQ(created.size(), 2u);
}

TEST_F(WindowsExtraction, EscapingNameWritesNothingOutside) {
    // The target lies one level down, so "..\escaped.txt" would land in root, still inside the
    // scratch folder, where the test can look for it.
    const fs::path inner = root / "inner";
    fs::create_directories(inner);
    const FilePath innerPath(Text(inner.u16string()));
    LumoBuffer buffer;
    writePackageEntry(u"..\\escaped.txt", buffer, bytesOf("evil"), 5);
    const Bytes bytes = buffer.takeAll();
    EXPECT_FALSE(extractInto(innerPath, bytes, stopping()));
    EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    // A refused name must not be reported as created, since a rollback would then delete a file
    // outside the target.
    EXPECT_TRUE(created.empty());
}

// Windows hands a device, not a file, to a device name in any directory: the bytes would
// vanish into it while the entry counted as created.
TEST_F(WindowsExtraction, DeviceNameIsAFailedWriteNotACreatedFile) {
    // Covers upper, lower and mixed case and names with an extension: Windows takes "nul.txt" for
    // the device NUL as well.
    for (const char16_t* name : {u"NUL", u"nul.txt", u"Con", u"AUX.dll"}) {
        SCOPED_TRACE(str(name));
        created.clear();
        std::vector<Text> shown;
        // Skip instead of Stop, so the entry behind the device name shows that the extraction
        // continues and still returns true.
        const Answer skip = [&](const Text& path, const IoFailure&) {
            shown.push_back(path);
            return FailedWrite::Skip;
        };
        ASSERT_TRUE(extract(package({{name, bytesOf("lost"), 5}, {u"after.txt", bytesOf("a"), 5}}), skip));
        // One call per device name: the failure is put to the caller with the full path.
        EXPECT_EQ(shown, std::vector<Text>{directory.text() + u"\\" + name});
        EXPECT_EQ(created, std::vector<FilePath>{directory.withName(u"after.txt")});
        EXPECT_FALSE(capture.sender().contains(u"Created file " + directory.withName(name).text()));
        EXPECT_EQ(fileBytes(at(u"after.txt")), bytesOf("a"));
    }
}

#ifdef KELVANE_PACKAGE_BIN
TEST_F(WindowsExtraction, EmbeddedPackageInstallsTheModuleItDescribes) {
    std::string path = KELVANE_PACKAGE_BIN;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;  // the Unix root under Wine
    const Bytes bytes = fileBytes(fs::path(path));
    // A wrong path shows up here, since fileBytes() returns nothing for a file it cannot open.
    ASSERT_FALSE(bytes.empty()) << path;
    ASSERT_TRUE(extract(bytes, stopping()));

    // module.xml names every file of the module, without the module prefix.
    LumoBuffer xml = LumoBuffer::wrap(fileBytes(at(u"tiv-1002012-0-module.xml")));
    const XmlNodePtr module = parseXmlBuffer(xml);
    ASSERT_NE(module, nullptr);
    size_t files = 0;
    for (const XmlNodePtr& child : module->children()) {
        // The description may hold other elements beside the files; those are passed over.
        if (child->name() != u"file") continue;
        ++files;
        // Puts the module prefix back to get the name on disk: "x.dll" in the description is
        // "tiv-1002012-0-x.dll" in the folder.
        const Text name = u"tiv-1002012-0-" + child->requireAttribute(u"name");
        EXPECT_TRUE(fs::exists(root / fs::path(std::u16string(name)))) << str(name);
    }
    // The fixed count keeps the loop from passing without having checked anything.
    EXPECT_EQ(files, 8u);
    EXPECT_EQ(fs::file_size(at(u"tiv-1002012-0-marker.txt")), 0u);
    EXPECT_EQ(fs::file_size(at(u"tiv-1002012-0-confirmed.txt")), 0u);

    // The sample DLLs are real DLLs.
    for (const char16_t* component : {u"apquenbrook", u"libQuenbrookClient", u"npquenbrook"}) {
        const fs::path dll = root / fs::path(u"tiv-1002012-0-" + std::u16string(component) + u".dll");
        // Loading makes Windows map the image and resolve its imports, which a file with merely
        // the right name would not survive.
        HMODULE module = LoadLibraryW(dll.wstring().c_str());
        ASSERT_NE(module, nullptr) << dll.string();
        using NameFunction = const wchar_t*(WINAPI*)();
        // The step through void (*)() avoids the compiler's warning about casting between
        // unrelated function types.
        const auto name =
            reinterpret_cast<NameFunction>(reinterpret_cast<void (*)()>(GetProcAddress(module, "ModuleName")));
        ASSERT_NE(name, nullptr);
        // The returned text is copied and compared while the module is still loaded; the pointer
        // may lead into the module's own memory.
        EXPECT_EQ(std::wstring(name()), platform::wide(component));
        // Windows does not delete the file of a loaded DLL, so it has to be unloaded before the
        // scratch folder can go.
        FreeLibrary(module);
    }
}
#endif

}  // namespace
}  // namespace kelvane
