// Log files on the real file system: naming, rotation, pruning, and a run that goes on
// when its log file cannot be written.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/failure.h"
#include "data/buffer.h"
#include "log/config.h"
#include "log_win_fixture.h"
#include "platform/path.h"

namespace kelvane {
namespace {

using testing::HandClockFileSystem;
using testing::LogDirTest;
using testing::namesStartingWith;
using testing::readBytes;
using testing::writeBytes;

// This is 2026-12-17 09:47:00.123 UTC. A log file name carries it twice, as 20261217_094700 and as
// the raw number, so the expected names below follow from this constant and not from the clock
// that the tests move.
constexpr int64_t kCreation = 1797500820123;
const std::string kBase = "log_NORMAL_kelvane";

// Runs the file sender on the real disk in the test's own directory. The clock in files starts
// 9877 ms after kCreation and stands still until a test adds to it.
class LogFilesOnDisk : public LogDirTest {
protected:
    // A sender that is the logger's only output, so that its own entries come back to it.
    std::shared_ptr<LogFileSender> activeSender(LogFileSettings settings) {
        auto& logger = NoServerLogInstance::instance();
        logger.setConsoleEnabled(false);
        // The start-up function is handed over rather than called here. The sender runs it itself,
        // which is how a file begun by rotation gets its own Platform line.
        auto sender = std::make_shared<LogFileSender>(
            settings, LogFileSender::Identity{u"NORMAL", u"kelvane", kCreation, kCreation}, files, writeStartupEntries);
        // The sender is set and enabled before activate, so pruning and the first attempt to open
        // a file are already over when this method returns. Several tests look at the directory or
        // at hasFile straight afterwards.
        logger.setFileSender(sender);
        logger.setFileEnabled(true);
        logger.activate();
        return sender;
    }
    HandClockFileSystem files;
};

TEST_F(LogFilesOnDisk, FirstFileCarriesDateCreationTimeAndLetter) {
    auto sender = activeSender({});
    log(Text(u"Plugin has exit"), Level::Info, Text(u"installer"));
    sender->flush();
    ASSERT_EQ(namesStartingWith(dir(), kBase),
              (std::vector<std::string>{"log_NORMAL_kelvane_20261217_094700_1797500820123_a.txt"}));
    std::string content = readBytes(file("log_NORMAL_kelvane_20261217_094700_1797500820123_a.txt"));
    // In the file this entry is followed by an empty one from the same source. The console form
    // checked in log_process_test.cpp goes straight on to the next entry.
    EXPECT_NE(content.find("[installer defbr]  Plugin has exit\r\n[installer defbr]  \r\n"), std::string::npos)
        << content;
}

TEST_F(LogFilesOnDisk, RotationAndPruningKeepAtMostTheCount) {
    LogFileSettings settings;
    settings.rotationSize = 400;
    settings.rotationCount = 3;
    auto sender = activeSender(settings);
    for (int i = 0; i < 12; ++i) {
        log(u"entry " + decimalText(i) + u" " + Text(300, u'.'), Level::Info, Text(u"installer"));
        files.clock += 1000;
        // The limit is checked after every entry and not just at the end, because a new file must
        // not push the directory above three even for a while.
        EXPECT_LE(namesStartingWith(dir(), kBase).size(), 3u) << "after entry " << i;
    }
    sender->flush();
    std::vector<std::string> names = namesStartingWith(dir(), kBase);
    // Twelve entries fill the files a to l, and pruning leaves the last three. The names differ in
    // their letter alone, so the sorted list ends with the newest. The stamp stays 094700 although
    // the clock has moved on by 12 seconds.
    ASSERT_EQ(names.size(), 3u);
    // Every file holds one entry over 400 characters, so each entry ends its file.
    EXPECT_EQ(names.back(), "log_NORMAL_kelvane_20261217_094700_1797500820123_l.txt");
    std::string last = readBytes(file(names.back()));
    size_t entry = last.find("entry 11 ");
    size_t platform = last.find("Platform:win32_i386_ansi. Version:");
    EXPECT_NE(entry, std::string::npos);
    EXPECT_NE(platform, std::string::npos);
    EXPECT_LT(entry, platform);
}

TEST_F(LogFilesOnDisk, ExistingFilesArePrunedOldestFirst) {
    // The numbers 999000 to 999900 have equally many digits, so name order is age order. Ten old
    // files and the new one make eleven, one more than the default settings leave, so 999000 goes
    // and 999900 stays.
    for (int i = 0; i < 10; ++i)
        writeBytes(file(kBase + "_20261216_100000_" + std::to_string(999000 + i * 100) + "_a.txt"), "old\r\n");
    // This name lacks the log prefix, so it must neither count nor be deleted.
    writeBytes(file("notes.txt"), "keep");
    activeSender({});
    std::vector<std::string> names = namesStartingWith(dir(), kBase);
    EXPECT_EQ(names.size(), 10u);
    EXPECT_EQ(std::count(names.begin(), names.end(), kBase + "_20261216_100000_999000_a.txt"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), kBase + "_20261216_100000_999900_a.txt"), 1);
    EXPECT_EQ(readBytes(file("notes.txt")), "keep");
}

TEST_F(LogFilesOnDisk, PruningDeletesFilesButLeavesADirectoryOfTheSameName) {
    // The oldest name belongs to an (empty) directory: it counts, but is not a log file.
    const std::string folder = kBase + "_20261216_100000_998000_a.txt";
    // The directory is empty on purpose: a call that removes directories would succeed on it and
    // be noticed, while a filled one would survive such a call.
    ASSERT_TRUE(CreateDirectoryW(platform::wide(file(folder)).c_str(), nullptr));
    for (int i = 0; i < 9; ++i)
        writeBytes(file(kBase + "_20261216_100000_" + std::to_string(999000 + i * 100) + "_a.txt"), "old\r\n");
    // Ten old names and the new file are again one too many. The directory is the oldest and
    // stays, and 999000 must not be deleted in its place.
    activeSender({});
    DWORD attributes = GetFileAttributesW(platform::wide(file(folder)).c_str());
    // This check has to come first: INVALID_FILE_ATTRIBUTES has all bits set, so the directory
    // test below would pass for a missing path too.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the directory was removed";
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(readBytes(file(kBase + "_20261216_100000_999000_a.txt")), "old\r\n");
}

TEST_F(LogFilesOnDisk, HeldFileLeavesTheRunGoingAndIsUsedOnceFree) {
    LogFileSettings settings;
    settings.nodate = true;
    settings.rotationSize = 0;
    // Share mode 0 refuses every other opener until the handle is closed. With nodate the sender's
    // file has this fixed name, so it meets the held file.
    HANDLE held =
        CreateFileW(platform::wide(file(kBase + ".txt")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto sender = activeSender(settings);
    EXPECT_FALSE(sender->hasFile());
    files.clock += 1000;
    EXPECT_NO_THROW(log(Text(u"while held"), Level::Info, Text(u"installer")));
    EXPECT_FALSE(sender->hasFile());
    CloseHandle(held);
    files.clock += 1000;
    log(Text(u"free again"), Level::Info, Text(u"installer"));
    sender->flush();
    std::string content = readBytes(file(kBase + ".txt"));
    // An entry logged while the file was held is dropped, not kept back and written once the file
    // is free.
    EXPECT_EQ(content.find("while held"), std::string::npos);
    EXPECT_NE(content.find("  free again\r\n"), std::string::npos) << content;
}

TEST_F(LogFilesOnDisk, MissingLogDirectoryDropsEntriesWithoutFailing) {
    LogFileSettings settings;
    // Nothing creates this directory, and the sender is expected not to create it either.
    settings.logPath = file("no-such-dir");
    auto sender = activeSender(settings);
    files.clock += 1000;
    EXPECT_NO_THROW(log(Text(u"nowhere")));
    EXPECT_FALSE(sender->hasFile());
}

class BufferFromFile : public LogDirTest {};

TEST_F(BufferFromFile, WholeFileFitsWithoutGrowing) {
    std::string bytes(1000, 'x');
    // A different last byte shows that the end of the file arrives and not just the right number
    // of bytes.
    bytes[999] = 'y';
    writeBytes(file("data.bin"), bytes);
    // The limit is the largest 32-bit integer. The capacity must still follow the file's 1000
    // bytes and not the limit.
    LumoBuffer buffer = readFileToBuffer(platform::FilePath(file("data.bin")), 2147483647);
    EXPECT_EQ(buffer.available(), 1000);
    EXPECT_EQ(buffer.capacity(), 1000);
    std::vector<uint8_t> all = buffer.takeAll();
    EXPECT_EQ(std::string(all.begin(), all.end()), bytes);
}

TEST_F(BufferFromFile, MaxLimitsWhatIsRead) {
    writeBytes(file("data.bin"), std::string(5000, 'z'));
    EXPECT_EQ(readFileBytes(platform::FilePath(file("data.bin")), 100).size(), 100u);
    writeBytes(file("small.bin"), "abc");
    LumoBuffer small = readFileToBuffer(platform::FilePath(file("small.bin")), 100);
    // Both the 3 bytes of the file and the limit of 100 lie below 256, which is the smallest
    // capacity expected here; the 1000-byte file above got exactly its own size.
    EXPECT_EQ(small.capacity(), 256);
    EXPECT_EQ(small.readString(3), u"abc");
}

TEST_F(BufferFromFile, MissingFileRaisesFileOpenError) {
    try {
        readFileBytes(platform::FilePath(file("missing.bin")), 100);
        FAIL() << "no FileOpenError";
    } catch (const FileOpenError& e) {
        // Code 2 is the Windows error for a file that was not found.
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(narrow(e.subject().value_or(u"(none)")), narrow(file("missing.bin")));
    }
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

class StringsFileInCurrentDirectory : public testing::LogDirTest {};

TEST_F(StringsFileInCurrentDirectory, IsLoadedAsTheSendersFilter) {
    // loadStringsFile takes no path. It finds the file because the fixture has made this directory
    // the current one.
    testing::writeBytes(file("kelvane-1001150.strings"),
                        "// map\r\n\"Q001\" = \"Hello\";\r\n\"Q002\" = \"W\\u00f6rld\";\r\n");
    std::unique_ptr<LogTextFilter> filter = loadStringsFile();
    Text text = u"Q001 Q002 Q003";
    filter->filter(text);
    EXPECT_EQ(text, u"Hello W\u00f6rld Q003");
}

TEST_F(StringsFileInCurrentDirectory, MissingFileRaisesAnIoFailure) {
    EXPECT_THROW(loadStringsFile(), IoFailure);
}

}  // namespace
}  // namespace kelvane
