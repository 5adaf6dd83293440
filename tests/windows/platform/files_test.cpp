/*
 * Checks the platform layer's file streams, path operations, listings, buffered text writer and
 * standard streams against real files, pipes and helper processes. Tests that create files work in
 * a TempDir of their own, and look at the bytes on disk through readBytes and writeBytes rather
 * than through the streams alone. Expected failures are caught so that their code, subject or
 * message can be compared, with an explicit test failure placed right after the call that should
 * have raised. Leaks are found by comparing the process handle count before and after an
 * operation. Where a second process is needed, named events or its exit code tell the test how far
 * it has come.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/failure.h"
#include "platform/errors_win.h"
#include "platform/files_win.h"
#include "platform_fixture.h"
#include "test_thread.h"

namespace kelvane::platform {
namespace {

using testing::handleCount;
using testing::NamedEvent;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

// Takes the characters without a terminating NUL, so "abc" gives exactly three bytes and the sizes
// checked in the tests are the text lengths.
std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The failure must carry the path as its subject and the system code 2 (file not found), and its
// message is the code in brackets followed by the system's own text for it.
TEST(FileOpening, MissingFileRaisesFileOpenErrorWithThePath) {
    TempDir dir;
    Text path = dir.file(u"missing.txt");
    try {
        FileInput in{FilePath(path)};
        FAIL() << "opened a missing file";
    } catch (const FileOpenError& f) {
        EXPECT_EQ(f.subject(), path);
        EXPECT_EQ(f.code(), 2);
        // Stops the test here if there is no text, because the next check dereferences the
        // optional.
        ASSERT_TRUE(systemText(2).has_value());
        EXPECT_EQ(f.message(), u"[2] " + *systemText(2));
    }
}

// Follows one file through three openings: 11 bytes are written, the second opening with false
// cuts them away and leaves "abc", and the third with true adds to the end. The result is 3 + 1 +
// 2 = 6 bytes, which the reads then count down.
TEST(FileStreams, OutputTruncatesAppendAppendsInputReadsBack) {
    TempDir dir;
    FilePath path(dir.file(u"data.bin"));
    {
        FileOutput out(path, false);
        out.write(bytesOf("hello world"));
        out.close();
    }
    {
        FileOutput out(path, false);
        // No close here: the end of the block releases the stream, and the bytes must be in the
        // file by then.
        out.write(bytesOf("abc"));
    }
    EXPECT_EQ(readBytes(path.text()), "abc");
    {
        FileOutput out(path, true);
        // print writes UTF-8: "d" takes one byte and U+00E9 takes two, C3 A9.
        out.print(u"d\u00E9");
        out.close();
        EXPECT_NO_THROW(out.close());
    }
    EXPECT_EQ(readBytes(path.text()), "abcd\xC3\xA9");

    FileInput in(path);
    EXPECT_EQ(in.available(), 6);
    EXPECT_EQ(in.read(), 'a');
    EXPECT_EQ(in.available(), 5);
    std::vector<uint8_t> buf(10);
    // Five bytes are left although eight are asked for, so the read is short and returns 5. The
    // offset applies to the buffer, not the file: the next byte, 'b', lands in buf[2].
    EXPECT_EQ(in.read(buf, 2, 8), 5);
    EXPECT_EQ(buf[2], 'b');
    EXPECT_EQ(in.available(), 0);
    EXPECT_EQ(in.read(buf, 0, 4), -1);
    EXPECT_EQ(in.read(), -1);
    // A count of zero returns 0 even at the end of the file, where a read that asks for bytes
    // returns -1.
    EXPECT_EQ(in.read(buf, 0, 0), 0);
}

TEST(FileStreams, RangesAreCheckedBeforeTheCall) {
    TempDir dir;
    FilePath path(dir.file(u"r.bin"));
    FileOutput out(path, false);
    uint8_t byte = 'x';
    // With a count of zero the offset does not matter, not even a negative one. The same offset
    // with a count of one is refused.
    EXPECT_NO_THROW(out.write(&byte, -5, 0));
    EXPECT_THROW(out.write(&byte, -5, 1), RangeFailure);
    std::vector<uint8_t> four = {1, 2, 3, 4};
    // 2 + 3 = 5 goes past the four elements, while 2 + 2 = 4 in the next check just fits.
    EXPECT_THROW(out.write(four, 2, 3), RangeFailure);
    // This puts two bytes in the file, and the last read of this test depends on them.
    EXPECT_NO_THROW(out.write(four, 2, 2));
    out.close();
    FileInput in(path);
    std::vector<uint8_t> buf(4);
    try {
        // The vector form knows its length, so the message gives start, end and real size: 3 + 2 =
        // 5 against 4. The refused read must not use up any bytes of the file.
        in.read(buf, 3, 2);
        FAIL() << "no range failure";
    } catch (const RangeFailure& f) {
        EXPECT_EQ(f.message(), Text(u"3..5 with length 4"));
    }
    // The pointer form cannot know the length: it names what it assumed.
    const struct {
        bool nullArray;
        int32_t offset;
        int32_t count;
        const char16_t* message;
    } unchecked[] = {
        {false, -1, 1, u"-1..0 with length 0"},
        {false, 2, -3, u"2..-1 with length 0"},
        {true, 0, 2, u"0..2 with length 0"},
        {true, 3, 0, u"3..3 with length 0"},
    };
    for (const auto& c : unchecked) {
        SCOPED_TRACE(c.offset);
        try {
            // The end in the message is offset plus count, even when it lies before the start: 2 +
            // (-3) gives "2..-1". A null array is refused for offset 3 with count 0, yet accepted
            // below when both are zero.
            in.read(c.nullArray ? nullptr : buf.data(), c.offset, c.count);
            FAIL() << "no range failure";
        } catch (const RangeFailure& f) {
            EXPECT_EQ(f.message(), Text(c.message));
        }
    }
    EXPECT_EQ(in.read(nullptr, 0, 0), 0);
    EXPECT_EQ(in.read(buf.data(), 1, 2), 2) << "a plausible range is read";
}

// Covers release by destructor, by a failed opening, by close, and by the calls that open a file
// only for a moment.
TEST(FileStreams, EveryPathReleasesItsHandle) {
    TempDir dir;
    FilePath path(dir.file(u"h.bin"));
    DWORD before = handleCount();
    // A count that stayed at 0 would make all the later comparisons pass without proving anything.
    ASSERT_GT(before, 0u);
    { FileOutput dropped(path, false); }  // dropped without close
    EXPECT_EQ(handleCount(), before);
    // The constructor throws, so no destructor will run for this object; whatever it acquired must
    // already be released.
    EXPECT_THROW(FileInput{FilePath(dir.file(u"missing"))}, FileOpenError);
    EXPECT_EQ(handleCount(), before);
    {
        FileInput in(path);
        in.close();
        // Checked inside the block to show that close itself gives the handle back, and again
        // after the block to show that the destructor leaves the count alone.
        EXPECT_EQ(handleCount(), before);
    }
    EXPECT_EQ(handleCount(), before);
    EXPECT_EQ(fileLength(path), 0);
    EXPECT_FALSE(trySetModifiedTime(FilePath(dir.file(u"missing")), 0));
    EXPECT_TRUE(trySetModifiedTime(path, 0));
    EXPECT_EQ(handleCount(), before);
}

// Closing twice is accepted, but using a closed stream raises an IoFailure whose message starts
// with the path, for output and input alike.
TEST(FileStreams, ClosedStreamsRaiseIsClosed) {
    TempDir dir;
    FilePath path(dir.file(u"c.bin"));
    FileOutput out(path, false);
    out.close();
    try {
        out.write(bytesOf("x"));
        FAIL() << "wrote after close";
    } catch (const IoFailure& f) {
        EXPECT_EQ(f.message(), path.text() + u": is closed");
    }
    FileInput in(path);
    in.close();
    EXPECT_NO_THROW(in.close());
    try {
        in.read();
        FAIL() << "read after close";
    } catch (const IoFailure& f) {
        EXPECT_EQ(f.message(), path.text() + u": is closed");
    }
}

TEST(FileStreams, AvailableOfAHugeFileIsCapped) {
    TempDir dir;
    Text path = dir.file(u"huge.bin");
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    // The LL suffix makes the product 64 bits wide; 5 GiB is 5368709120, which does not fit in a
    // 32-bit int.
    size.QuadPart = 5LL * 1024 * 1024 * 1024;
    // Moving the pointer and then setting the end gives the file its length without writing 5 GiB
    // of data.
    ASSERT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    // The handle was opened with share mode 0, so FileInput could not open the file while it is
    // still held.
    CloseHandle(h);
    FileInput in{FilePath(path)};
    // available stops at 1073741824 (1 GiB), while fileLength reports the full size. Callers
    // cannot take available as the size of a large file.
    EXPECT_EQ(in.available(), 1073741824);
    EXPECT_EQ(fileLength(FilePath(path)), size.QuadPart);
}

// Everything runs on one thread, so each read must come after the write or close that satisfies
// it; a read on an empty pipe with an open write end would block for good.
TEST(FileStreams, PipeReadsUntilTheWriterCloses) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    FileOutput out(OsHandle(writeEnd), u"pipe-out");
    FileInput in(OsHandle(readEnd), u"pipe-in");
    out.write(bytesOf("ping"));
    EXPECT_EQ(in.available(), 4);
    std::vector<uint8_t> buf(16);
    // Returns the 4 bytes that are there and does not wait to fill all 16.
    EXPECT_EQ(in.read(buf, 0, 16), 4);
    out.close();
    // Once the only write end is closed and the pipe is empty, the read reports -1 just as at the
    // end of a file.
    EXPECT_EQ(in.read(buf, 0, 16), -1);
    EXPECT_EQ(in.read(), -1);
}

TEST(FileStreams, FlushOnAPipeDoesNotWaitForTheReader) {
    // A parent that reads a redirected standard output only after the process has ended
    // must see it end: flushing the pipe may not wait until the bytes are read.
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    FileOutput out(OsHandle(writeEnd), u"pipe-out");
    FileInput in(OsHandle(readEnd), u"pipe-in");
    out.write(bytesOf("unread"));
    NamedEvent flushed(u"flushed");
    // Flushing on a second thread keeps a flush that waits from hanging the test before it can
    // read.
    kelvane::testing::TestThread flusher([&] {
        out.flush();
        flushed.set();
    });
    // The result is only stored here. It is checked after the read and the join, so that the
    // thread has ended whatever the outcome.
    const DWORD waited = WaitForSingleObject(flushed.get(), 10000);
    std::vector<uint8_t> buf(16);
    EXPECT_EQ(in.read(buf, 0, 16), 6);  // lets a waiting flush return in any case
    flusher.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "flush waited for the reader";
}

// The first stream stays open to the end of the test, so each later call meets a file that is in
// use.
TEST(FileSharing, OtherProcessesMayReadAndWriteButNotDelete) {
    TempDir dir;
    FilePath path(dir.file(u"shared.txt"));
    FileOutput out(path, false);
    out.write(bytesOf("x"));
    // A second opener for reading and for writing is allowed by the share mode.
    EXPECT_NO_THROW(FileInput{path});
    EXPECT_NO_THROW(FileOutput(path, true));
    try {
        deleteFile(path.text());
        FAIL() << "deleted a file held open";
    } catch (const SystemError& f) {
        EXPECT_EQ(f.code(), ERROR_SHARING_VIOLATION);
    }
    // A rename needs delete access to the source, so the open stream blocks it just as it blocks
    // the deletion.
    EXPECT_THROW(moveFile(path.text(), dir.file(u"moved.txt"), MOVEFILE_REPLACE_EXISTING), SystemError);
}

TEST(FileSharing, FileHeldByAnotherProcessWithoutWriteSharingCannotBeWritten) {
    TempDir dir;
    Text path = dir.file(u"held.txt");
    writeBytes(path, "held");
    NamedEvent ready(u"ready");
    NamedEvent release(u"release");
    // The helper is given the path, the share mode and the names of two events. The path is quoted
    // because a temporary directory may contain spaces.
    StartedProcess helper =
        startProcess(std::nullopt,
                     testing::helperCommand(u"hold \"" + path + u"\" " + decimalText(FILE_SHARE_READ) + u" " +
                                            ready.name() + u" " + release.name()),
                     std::nullopt, std::nullopt, false, true);
    // Without this wait the test could open the file before the helper holds it, and the sharing
    // checks would depend on timing.
    ASSERT_EQ(WaitForSingleObject(ready.get(), 20000), WAIT_OBJECT_0);
    EXPECT_NO_THROW(FileInput{FilePath(path)});  // they share reading
    try {
        FileOutput out(FilePath(path), true);
        // Records the failure without leaving the test, so the release event below is still set
        // and the helper is not left waiting.
        ADD_FAILURE() << "opened for writing a file held without write sharing";
    } catch (const FileOpenError& f) {
        EXPECT_EQ(f.code(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(f.subject(), path);
    }
    release.set();
    // Waiting for the process to end guarantees that its handle on the file is gone before the
    // file is opened for writing again.
    EXPECT_EQ(WaitForSingleObject(helper.process.get(), 20000), WAIT_OBJECT_0);
    EXPECT_EQ(exitCode(helper.process.get()), 0u);
    // Once the holder is gone the file can be written again.
    EXPECT_NO_THROW(FileOutput(FilePath(path), true));
}

TEST(FilePredicates, ExistsIsDirectoryLengthAndRemove) {
    TempDir dir;
    Text file = dir.file(u"f.txt");
    writeBytes(file, "12345");
    // An empty path counts as existing, and so does a drive with or without its backslash.
    EXPECT_TRUE(exists(FilePath()));
    EXPECT_TRUE(exists(FilePath(u"C:")));
    EXPECT_TRUE(exists(FilePath(u"C:\\")));
    EXPECT_TRUE(exists(FilePath(file)));
    EXPECT_FALSE(exists(FilePath(dir.file(u"nope"))));
    EXPECT_TRUE(isDirectory(dir.path()));
    EXPECT_FALSE(isDirectory(FilePath(file)));
    EXPECT_EQ(fileLength(FilePath(file)), 5);
    // A missing file has length 0, the same answer as an empty one; only exists tells them apart.
    EXPECT_EQ(fileLength(FilePath(dir.file(u"nope"))), 0);

    FilePath nested = FilePath::child(dir.path(), u"a\\b\\c");
    EXPECT_FALSE(tryMakeDirectory(nested));  // one level only
    EXPECT_TRUE(tryMakeDirectories(nested));
    EXPECT_TRUE(isDirectory(nested));
    EXPECT_TRUE(tryMakeDirectories(nested));  // already there
    // tryRemove takes directories as well as files, and removes only the last level, "c".
    EXPECT_TRUE(tryRemove(nested));
    EXPECT_FALSE(exists(nested));
    EXPECT_TRUE(tryRemove(FilePath(file)));
    EXPECT_FALSE(exists(FilePath(file)));
    // The file is already gone, so a second removal answers false instead of raising.
    EXPECT_FALSE(tryRemove(FilePath(file)));
}

TEST(DirectoryListing, NamesWithoutDotsFilteredAndMissingIsEmpty) {
    TempDir dir;
    writeBytes(dir.file(u"one.txt"), "1");
    writeBytes(dir.file(u"two.log"), "2");
    tryMakeDirectory(FilePath(dir.file(u"sub")));
    auto names = list(dir.path());
    // Sorted before comparing, so the test does not rely on the order in which the file system
    // returns names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<Text>{u"one.txt", u"sub", u"two.log"}));

    auto logs = list(dir.path(), [](const FilePath& d, const Text& name) {
        // The filter receives the directory and the bare name, so it has to build the full path to
        // ask about it. "sub" passes as a directory, "two.log" by its ending, and "one.txt" by
        // neither.
        return isDirectory(d.withName(name)) || name.ends_with(u".log");
    });
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(logs, (std::vector<Text>{u"sub", u"two.log"}));

    auto files = listFiles(dir.path(), [](const FilePath&, const Text& name) { return name == u"one.txt"; });
    ASSERT_EQ(files.size(), 1u);
    // The expected name is in capitals on purpose: FilePath comparison ignores letter case.
    EXPECT_EQ(files[0], FilePath(dir.file(u"ONE.TXT")));

    EXPECT_TRUE(list(FilePath(dir.file(u"missing"))).empty());
    // Listing a plain file gives an empty result, as a missing directory does, not a failure.
    EXPECT_TRUE(list(FilePath(dir.file(u"one.txt"))).empty());
    auto throwing = [](const FilePath&, const Text&) -> bool { throw RuntimeFailure(Text(u"stop")); };
    DWORD before = handleCount();
    ASSERT_GT(before, 0u);
    // A failure raised by the filter must pass through list to the caller, even though it
    // interrupts a search that is still open.
    EXPECT_THROW(list(dir.path(), throwing), RuntimeFailure);
    EXPECT_EQ(handleCount(), before);  // the search was closed
    TempDir::removeTree(dir.text());
    EXPECT_FALSE(exists(dir.path()));
}

TEST(FileTimes, ModifiedTimeIsSetToTheMillisecond) {
    TempDir dir;
    Text file = dir.file(u"t.txt");
    writeBytes(file, "t");
    // The 789 milliseconds matter: a conversion that rounded to whole seconds would not give the
    // same value back.
    const int64_t when = 981173106789LL;  // 2001-02-03 04:05:06.789 UTC
    EXPECT_TRUE(trySetModifiedTime(FilePath(file), when));
    EXPECT_EQ(modifiedTime(FilePath(file)), when);
    EXPECT_FALSE(trySetModifiedTime(FilePath(dir.file(u"missing")), when));
    int64_t now = currentTimeMillis();
    // The bound lies in November 2023. A clock counted in seconds would return a value about a
    // thousand times too small and fail here.
    EXPECT_GT(now, 1700000000000LL);
}

// Network paths and paths with drive and root come back unchanged; the empty path, a relative name
// and a path without a drive are completed from the current directory.
TEST(AbsolutePaths, RootedTextsStayOthersAskWindows) {
    EXPECT_EQ(absoluteText(FilePath(u"\\\\server\\share\\f")), u"\\\\server\\share\\f");
    EXPECT_EQ(absoluteText(FilePath(u"C:\\x\\y")), u"C:\\x\\y");
    wchar_t current[MAX_PATH + 1] = {};
    DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
    Text cwd = fromWide(current, n);
    EXPECT_EQ(absoluteText(FilePath()), cwd);
    // The name alone has 46 characters, so a result held in a buffer of fifteen would be cut off
    // and differ from the expected text.
    Text longName = u"a-name-longer-than-the-first-buffer-of-fifteen";
    Text expected = cwd;
    // A current directory that is a drive root already ends in a backslash; others need one added.
    if (expected.back() != u'\\') expected += u'\\';
    EXPECT_EQ(absoluteText(FilePath(longName)), expected + longName);
    Text rooted = absoluteText(FilePath(u"\\x"));
    // The drive letter is skipped because it depends on where the test is run.
    EXPECT_EQ(rooted.substr(1), u":\\x");
}

TEST(PathTextOperations, DeleteMoveAndTemporaryFiles) {
    TempDir dir;
    try {
        deleteFile(dir.file(u"missing"));
        FAIL() << "deleted a missing file";
    } catch (const SystemError& f) {
        EXPECT_EQ(f.code(), ERROR_FILE_NOT_FOUND);
        // Unlike a FileOpenError, the failure from deleteFile carries no path, so a caller who
        // wants to report it must add the path.
        EXPECT_FALSE(f.subject().has_value());
    }
    Text sub = dir.file(u"sub");
    tryMakeDirectory(FilePath(sub));
    writeBytes(sub + u"\\x", "x");
    // The directory still holds "x" and must be refused. That file is also the source of the move
    // further down.
    EXPECT_THROW(removeDirectory(sub), SystemError);

    Text temp = tempDirectory();
    EXPECT_EQ(temp.back(), u'\\');
    EXPECT_TRUE(isDirectory(FilePath(temp)));

    // Only the first three characters of the prefix are used, so "lumber" gives a name starting
    // with "lum". The call also creates the file, empty, and does not just choose a name.
    auto name = tempFileName(dir.text(), Text(u"lumber"));
    ASSERT_TRUE(name.has_value());
    FilePath created(*name);
    EXPECT_TRUE(exists(created));
    EXPECT_EQ(fileLength(created), 0);
    EXPECT_TRUE(created.name().starts_with(u"lum"));
    EXPECT_EQ(created.parent(), dir.path());
    // A missing directory or prefix argument gives no name and no failure, whereas a directory
    // that does not exist on disk raises.
    EXPECT_EQ(tempFileName(std::nullopt, Text(u"lum")), std::nullopt);
    EXPECT_EQ(tempFileName(dir.text(), std::nullopt), std::nullopt);
    EXPECT_THROW(tempFileName(dir.file(u"missing-dir"), Text(u"lum")), SystemError);

    // The target exists already as the empty temporary file, so the replace flag is required. The
    // move also empties "sub", which lets removeDirectory succeed now.
    moveFile(sub + u"\\x", *name, MOVEFILE_REPLACE_EXISTING);
    EXPECT_EQ(readBytes(*name), "x");
    removeDirectory(sub);
    EXPECT_FALSE(exists(FilePath(sub)));
}

// One operation together with the check of its answer; the text in what names the case in the test
// output.
struct NulPathCase {
    const char* what;
    std::function<void(const Text& path)> use;
};

// A path with a NUL inside would reach the system as the text before the NUL: here a
// real file and a real folder. No operation may touch them; those that raise fail as an
// invalid name (123), the predicates answer no.
TEST(PathsWithANulInside, ReachNoFile) {
    TempDir dir;
    writeBytes(dir.file(u"victim.txt"), "keep");
    tryMakeDirectory(FilePath(dir.file(u"folder")));
    writeBytes(dir.file(u"folder\\inner.txt"), "keep");
    // Records a missing failure without ending the test, so the checks on the files still run and
    // show whether the call did any damage.
    auto invalidName = [](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const SystemError& f) {
            EXPECT_EQ(f.code(), ERROR_INVALID_NAME);
        }
    };
    // In the moves, 1 replaces an existing target and 4 delays the move until restart. If the path
    // were cut at the NUL, "moveFile onto" would overwrite the victim with "spare" and
    // "FileOutput" would truncate it, which the content checks would show.
    const NulPathCase cases[] = {
        {"deleteFile", [&](const Text& p) { invalidName([&] { deleteFile(p); }); }},
        {"removeDirectory", [&](const Text& p) { invalidName([&] { removeDirectory(p); }); }},
        {"moveFile from", [&](const Text& p) { invalidName([&] { moveFile(p, dir.file(u"moved"), 1); }); }},
        {"moveFile onto", [&](const Text& p) { invalidName([&] { moveFile(dir.file(u"spare"), p, 1); }); }},
        {"moveFile at restart", [&](const Text& p) { invalidName([&] { moveFile(p, std::nullopt, 4); }); }},
        {"tempFileName", [&](const Text& p) { invalidName([&] { tempFileName(p, Text(u"lum")); }); }},
        {"FileInput", [&](const Text& p) { invalidName([&] { FileInput in{FilePath(p)}; }); }},
        {"FileOutput", [&](const Text& p) { invalidName([&] { FileOutput out(FilePath(p), false); }); }},
        {"tryRemove", [](const Text& p) { EXPECT_FALSE(tryRemove(FilePath(p))); }},
        {"exists", [](const Text& p) { EXPECT_FALSE(exists(FilePath(p))); }},
        {"isDirectory", [](const Text& p) { EXPECT_FALSE(isDirectory(FilePath(p))); }},
        {"fileLength", [](const Text& p) { EXPECT_EQ(fileLength(FilePath(p)), 0); }},
        {"list", [](const Text& p) { EXPECT_TRUE(list(FilePath(p)).empty()); }},
        {"setModifiedTime", [](const Text& p) { EXPECT_FALSE(trySetModifiedTime(FilePath(p), 0)); }},
        {"modifiedTime", [](const Text& p) { EXPECT_FALSE(modifiedTime(FilePath(p)).has_value()); }},
    };
    // Every case runs against both the file and the folder, since some operations could only harm
    // one of the two.
    for (const Text& target : {dir.file(u"victim.txt"), dir.file(u"folder")}) {
        // The NUL is added as a counted string, because a literal with a NUL inside would end
        // there when converted to Text.
        const Text path = target + Text(1, u'\0') + u"junk";
        for (const NulPathCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + narrow(target));
            // Written afresh for each case, so a case that moved or changed it cannot affect the
            // next one.
            writeBytes(dir.file(u"spare"), "spare");
            c.use(path);
            EXPECT_EQ(readBytes(dir.file(u"victim.txt")), "keep");
            EXPECT_EQ(readBytes(dir.file(u"folder\\inner.txt")), "keep");
            EXPECT_EQ(readBytes(dir.file(u"spare")), "spare");
        }
    }
}

// Follows the file size to see when text leaves the writer's buffer: 0 after two small writes, 200
// after the flush, 9205 after the large write.
TEST(TextFileWriterOnFile, SmallWritesReachTheFileAtFlushLargeOnesAtOnce) {
    TempDir dir;
    Text path = dir.file(u"log.txt");
    TextFileWriter writer(path, false);
    writer.write(Text(100, u'a'));
    writer.write(Text(100, u'b'));
    EXPECT_EQ(readBytes(path).size(), 0u);
    writer.flush();
    EXPECT_EQ(readBytes(path).size(), 200u);
    writer.write(Text(5, u'c'));
    // The large write must also push out the five characters still waiting, and ahead of itself:
    // 200 + 5 + 9000 = 9205.
    writer.write(Text(9000, u'd'));
    EXPECT_EQ(readBytes(path).size(), 9205u);
    writer.close();
    EXPECT_THROW(writer.write(Text(u"x")), IoFailure);

    TextFileWriter appender(path, true);
    appender.write(Text(u"tail"));
    appender.close();
    std::string all = readBytes(path);
    // 9205 + 4 = 9209: opening with true keeps the earlier text and adds to it.
    EXPECT_EQ(all.size(), 9209u);
    EXPECT_EQ(all.substr(all.size() - 4), "tail");
}

TEST(TextFileWriterOnFile, MissingDirectoryRaisesFileOpenError) {
    TempDir dir;
    // The writer creates a missing file but not the directories above it, even when appending.
    EXPECT_THROW(TextFileWriter(dir.file(u"no\\such\\log.txt"), true), FileOpenError);
}

TEST(StandardStreams, RedirectedOutputIsAFileStreamThatFailsQuietlyAfterClose) {
    // The helper's standard output is a pipe of ours; it reports by its exit code.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    // Both pipe ends were created inheritable; the helper should get only the write end, so the
    // read end is taken out.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    OsHandle reader(readEnd);
    OsHandle writer(writeEnd);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    // Errors go into the same pipe, so the comparison of the text below would also show anything
    // written there.
    startup.hStdError = writeEnd;
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into the command line, so it needs a buffer of its own that can be
    // changed.
    std::wstring command = wide(testing::helperCommand(u"stdout"));
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    OsHandle process(info.hProcess);
    OsHandle thread(info.hThread);
    // Our copy of the write end must go before the reading starts. While it stayed open the pipe
    // would not end, and the loop would block after the helper had exited.
    writer.reset();
    FileInput output(std::move(reader), u"helper-out");
    std::string text;
    std::vector<uint8_t> buf(256);
    // Reads until the -1 at the end of the pipe. Doing this before waiting for the process keeps
    // the helper from blocking on a full pipe.
    for (int n; (n = output.read(buf, 0, 256)) > 0;) text.append(buf.begin(), buf.begin() + n);
    ASSERT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
    EXPECT_EQ(exitCode(process.get()), 0u);
    // This is all the helper's output, so nothing printed after the close may arrive, and the line
    // ends with a carriage return and a line feed.
    EXPECT_EQ(text, "before close\r\n");
}

TEST(StandardStreams, MissingOutputGetsAConsoleOnFirstPrint) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    // No console and all three standard handles none, as for the GUI installer.
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION info = {};
    std::wstring command = wide(testing::helperCommand(u"console"));
    // DETACHED_PROCESS keeps the helper from inheriting this process's console, and the zeroed
    // startup structure leaves its three standard handles null. The helper has nowhere to report,
    // so its exit code carries the result.
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                               &startup, &info));
    OsHandle process(info.hProcess);
    OsHandle thread(info.hThread);
    ASSERT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
    EXPECT_EQ(exitCode(process.get()), 0u);
}

TEST(ScheduledDeletion, DeleteAtRestartIsRecordedBySystem) {
    // Wine keeps the request in the Session Manager key and runs it at its next start.
    TempDir dir;
    Text file = dir.file(u"locked.dll");
    writeBytes(file, "x");
    HKEY session = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, &session),
              ERROR_SUCCESS);
    // Reads the whole value, or gives an empty string if it does not exist. A value that exists
    // gives at least one character because of the extra one added to its length, and the restoring
    // step relies on that difference.
    auto pending = [&] {
        DWORD size = 0;
        if (RegQueryValueExW(session, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) != 0)
            return std::wstring();
        // The size is in bytes and a character takes two, so 40 bytes give 20 characters plus one
        // for a closing NUL.
        std::wstring value(size / 2 + 1, L'\0');
        RegQueryValueExW(session, L"PendingFileRenameOperations", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(value.data()), &size);
        return value;
    };
    std::wstring before = pending();
    // No destination together with the delay flag asks for deletion at the next restart.
    moveFile(file, std::nullopt, MOVEFILE_DELAY_UNTIL_REBOOT);
    std::wstring after = pending();
    // The value is a list with NULs between its entries. The search still covers all of it,
    // because the string carries its length and does not stop at a NUL.
    EXPECT_NE(after.find(wide(file)), std::wstring::npos);
    // Leave the prefix as it was.
    if (before.empty()) {
        // An empty text means the value did not exist before, so restoring it means deleting it
        // rather than writing an empty list.
        RegDeleteValueW(session, L"PendingFileRenameOperations");
    } else {
        RegSetValueExW(session, L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                       reinterpret_cast<const BYTE*>(before.data()), static_cast<DWORD>(before.size() * 2));
    }
    RegCloseKey(session);
    EXPECT_TRUE(exists(FilePath(file)));  // nothing happens before the restart
}

}  // namespace
}  // namespace kelvane::platform
