// Writing and reading the file package, and extraction through a file system that
// records what it is asked to do (the real writes are tested under Wine).
#include "data/package.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture_sender.h"
#include "core/failure.h"
#include "data/buffer.h"
#include "data/installer_context.h"
#include "data/texttable.h"

namespace kelvane {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::FilePath;

std::string str(TextView t) {
    return narrow(t);
}
Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The order here is name, data, time, while the package itself holds the time before the data.
struct Entry {
    Text name;
    Bytes data;
    int64_t time;
};

// A package is its entries one after the other, without a count or a header in front. An empty
// list thus gives an empty package, which is valid.
Bytes package(const std::vector<Entry>& entries) {
    LumoBuffer buffer;
    for (const Entry& e : entries) writePackageEntry(e.name, buffer, e.data, e.time);
    return buffer.takeAll();
}

// Records writes and times; a write to a path named in `failures` raises that many
// times before it succeeds.
class RecordingFiles : public PackageFileSystem {
public:
    // The attempt is counted before anything can throw, and the content is stored last. A failed
    // write therefore leaves a count but no file.
    void writeFile(const FilePath& path, const uint8_t* data, size_t size) override {
        ++attempts[str(path.text())];
        // Kept for comparing addresses and never read through. After writeFileFrom it points to a
        // local vector that no longer exists.
        lastData = data;
        auto failing = failures.find(str(path.text()));
        // Counts down per path: with `failures[path] = 2` the first and second attempts throw and
        // the third one writes.
        if (failing != failures.end() && failing->second > 0) {
            --failing->second;
            // The last argument is the message that ScriptedEvents records, with the "[32]" in
            // front.
            throw SystemError(path.text(), 32, Text(u"The process cannot access the file"),
                              Text(u"[32] The process cannot access the file"));
        }
        // Not an I/O failure, so the extraction must let it through instead of asking how to go
        // on.
        if (str(path.text()) == crashOn) throw RuntimeFailure(u"not an I/O failure");
        files[str(path.text())] = Bytes(data, data + size);
    }
    // Collects the pieces first and then goes through writeFile, so that counting and scripted
    // failures work the same for both kinds of write.
    void writeFileFrom(const FilePath& path, const std::function<void(const ByteSink& write)>& content) override {
        Bytes bytes;
        content([&](const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
        writeFile(path, bytes.data(), bytes.size());
    }
    // The time is recorded even when the call reports that it could not be set.
    bool setModifiedTime(const FilePath& path, int64_t millis) override {
        times[str(path.text())] = millis;
        return !timeFails;
    }

    std::map<std::string, Bytes> files;
    std::map<std::string, int64_t> times;
    std::map<std::string, int> attempts;
    // Keyed by full path, with the number of failures still to come.
    std::map<std::string, int> failures;
    std::string crashOn;
    bool timeFails = false;
    const uint8_t* lastData = nullptr;
};

// Answers failed writes from a script (then Stop, as a silent run does) and remembers
// each path shown with the failure's message; records created paths.
struct ScriptedEvents {
    std::vector<FailedWrite> answers;
    std::vector<std::string> shown;  // "path|message"
    std::vector<std::string> created;

    // The callbacks capture `this`, so the ScriptedEvents object must stay in place while they are
    // used. Assigning a fresh value to it between extractions is fine, as the object stays where
    // it is.
    ExtractionEvents events() {
        ExtractionEvents e;
        e.created = [this](const FilePath& path) { created.push_back(str(path.text())); };
        e.writeFailed = [this](const Text& path, const IoFailure& failure) {
            shown.push_back(str(path) + "|" + str(failure.messageOrEmpty()));
            // Without this check an unscripted failure would read the front of an empty vector.
            if (answers.empty()) return FailedWrite::Stop;
            const FailedWrite answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
        return e;
    }
};

constexpr FailedWrite kStop = FailedWrite::Stop, kRetry = FailedWrite::Retry, kSkip = FailedWrite::Skip;

// GoogleTest makes a new object of this class for each test, so the records start empty. A test
// that extracts several times has to reset them itself.
class Extraction : public ::testing::Test {
protected:
    // The buffer refers to `bytes` instead of copying it. Tests that look at `buffer` afterwards
    // therefore keep the package in a variable and do not pass a temporary.
    bool extract(const Bytes& bytes) {
        buffer = LumoBuffer::view(bytes.data(), static_cast<int32_t>(bytes.size()));
        return extractPackage(directory, buffer, script.events(), files);
    }
    const std::vector<std::string>& recorded() const { return script.created; }

    testing::ScopedLogCapture capture;
    FilePath directory{u"C:\\Users\\u\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming Services"};
    // The same path as `directory`, in the narrow form of the map keys. Both have to change
    // together.
    std::string dir = "C:\\Users\\u\\AppData\\Roaming\\Quenbrook\\Quenbrook Streaming Services";
    LumoBuffer buffer;
    ScriptedEvents script;
    RecordingFiles files;
};

// --- Format -------------------------------------------------------------------------

TEST(PackageFormat, EntryIsNameTimeLengthAndData) {
    // Numbers are big-endian. 1265041888000 is 0x126 * 2^32 + 0x8A5F5300, which gives the time
    // bytes 00 00 01 26 8A 5F 53 00.
    const Bytes bytes = package({{u"a.txt", bytesOf("hi"), 1265041888000}});
    const Bytes expected = {0, 0, 0,    5,    'a',  '.',  't',  'x',  't',  // name
                            0, 0, 0x01, 0x26, 0x8A, 0x5F, 0x53, 0x00,       // 1265041888000
                            0, 0, 0,    2,    'h',  'i'};
    EXPECT_EQ(bytes, expected);
}

TEST(PackageFormat, NoTimeIsAllBitsSetAndNamesAreUtf8) {
    // The length counts UTF-8 bytes, not characters: "é" is one character but takes C3 A9, so the
    // length is 2. The last four zeros are the length of the empty data.
    const Bytes bytes = package({{u"é", {}, kNoPackageTime}});
    const Bytes expected = {0, 0, 0, 2, 0xC3, 0xA9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
}

TEST(PackageFormat, ReadsBackWhatWasWrittenWithoutCopying) {
    const std::vector<Entry> entries = {{u"tiv-1002012-0-marker.txt", {}, 1265041888000},
                                        {u"Grüße.txt", bytesOf("text"), kNoPackageTime},
                                        {u"QuenbrookClient.exe", Bytes(70000, 0x5A), 1}};
    const Bytes bytes = package(entries);
    LumoBuffer buffer = LumoBuffer::view(bytes.data(), static_cast<int32_t>(bytes.size()));
    const std::vector<PackageEntry> read = readPackage(buffer);
    ASSERT_EQ(read.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(read[i].name, entries[i].name);
        EXPECT_EQ(read[i].time, entries[i].time);
        EXPECT_EQ(Bytes(read[i].data, read[i].data + read[i].size), entries[i].data);
        // The entries have to point into `bytes` itself. The end may equal the end of the package,
        // which is where the last entry stops.
        EXPECT_GE(read[i].data, bytes.data());
        EXPECT_LE(read[i].data + read[i].size, bytes.data() + bytes.size());
    }
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(PackageFormat, TruncatedEntryIsABufferUnderflow) {
    const Bytes whole = package({{u"a.txt", bytesOf("hello"), 5}, {u"b", bytesOf("x"), 6}});
    // Starts at 1 because a package of 0 bytes is complete and holds no entries.
    for (size_t length = 1; length < whole.size(); ++length) {
        // The first entry takes 4 + 5 bytes for the name, 8 for the time, 4 for the length and 5
        // for the data, which makes 26. Changing its name or data changes this number.
        if (length == 26) continue;  // the end of the first entry: a complete package
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        LumoBuffer buffer = LumoBuffer::wrap(cut);
        EXPECT_THROW(readPackage(buffer), BufferUnderflow) << "cut at " << length;
    }
}

TEST(PackageFormat, BareFileNames) {
    // The device check looks at the part before the first dot, ignoring case and trailing spaces.
    // "PRN.tar.gz" and "com1 .log" are refused for that reason, while "a.NUL" passes.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"tiv-1002012-0-module.xml", true},
        {u"eula.rtf", true},
        {u"Grüße 中文.txt", true},
        {u"..name", true},
        {u"", false},
        {u".", false},
        {u"..", false},
        {u"..\\evil.dll", false},
        {u"sub/a.txt", false},
        {u"sub\\a.txt", false},
        {u"C:a.txt", false},
        {u"C:\\a.txt", false},
        {u"\\\\srv\\share\\a", false},
        {u"a.txt:stream", false},
        {u"a\nb", false},
        {u"a\u0000b", false},
        // Device names open the device in any directory, with or without an extension.
        {u"NUL", false},
        {u"nul.txt", false},
        {u"Con", false},
        {u"aux.dll", false},
        {u"PRN.tar.gz", false},
        {u"COM1", false},
        {u"lpt9.log", false},
        {u"com1 .log", false},
        {u"CONOUT$", false},
        {u"COM\u00B9", false},
        // Names that only begin like one are plain files.
        {u"nullify.txt", true},
        {u"console.log", true},
        {u"COM10", true},
        {u"LPT.txt", true},
        {u"a.NUL", true},
        {u"xcon", true},
    };
    for (const auto& [name, bare] : cases) {
        // A plain pointer ends at the first NUL, so this table entry arrives as "a", which would
        // be a valid name. It is rebuilt with an explicit length of 3 to keep the NUL inside.
        const Text text = name == std::u16string_view(u"a\u0000b") ? Text(u"a\0b", 3) : Text(name);
        EXPECT_EQ(isBareFileName(text), bare) << str(text);
    }
}

// --- Extraction -------------------------------------------------------------------

TEST_F(Extraction, EmptyPackageWritesNothing) {
    EXPECT_TRUE(extract({}));
    EXPECT_TRUE(files.files.empty());
    EXPECT_TRUE(recorded().empty());
}

TEST_F(Extraction, WritesEveryEntryStampsTimesAndRecordsInOrder) {
    const Bytes bytes = package(
        {{u"b.dll", bytesOf("BB"), 1265041888000}, {u"a.txt", {}, kNoPackageTime}, {u"Grüße.txt", bytesOf("g"), 7}});
    EXPECT_TRUE(extract(bytes));
    EXPECT_EQ(files.files.at(dir + "\\b.dll"), bytesOf("BB"));
    EXPECT_EQ(files.files.at(dir + "\\a.txt"), Bytes{});
    EXPECT_EQ(files.files.size(), 3u);
    // a.txt is missing here because an entry without a time is written but not stamped.
    EXPECT_EQ(files.times,
              (std::map<std::string, int64_t>{{dir + "\\b.dll", 1265041888000}, {dir + "\\Gr??e.txt", 7}}));
    EXPECT_EQ(recorded(), (std::vector<std::string>{dir + "\\b.dll", dir + "\\a.txt", dir + "\\Gr??e.txt"}));
    // The log is compared as Text, so the letters that the narrow keys lose are checked here.
    EXPECT_TRUE(capture.sender().contains(u"Created file " + directory.text() + u"\\Grüße.txt"));
    EXPECT_TRUE(capture.sender().contains(u"Created file " + directory.text() + u"\\b.dll"));
    EXPECT_TRUE(script.shown.empty());
    EXPECT_TRUE(buffer.isEmpty());
}

TEST_F(Extraction, WritesStraightFromThePackageMemory) {
    const Bytes bytes = package({{u"big.bin", Bytes(200000, 7), 1}});
    EXPECT_TRUE(extract(bytes));
    // The data is the last part of the package and so starts 200000 bytes before its end. Equal
    // addresses show that no copy was made on the way to the write.
    EXPECT_EQ(files.lastData, bytes.data() + (bytes.size() - 200000));
}

TEST_F(Extraction, UnsetTimeIsNoFailure) {
    // A time that cannot be set neither stops the extraction nor brings up a question.
    files.timeFails = true;
    EXPECT_TRUE(extract(package({{u"a", bytesOf("a"), 5}, {u"b", bytesOf("b"), 6}})));
    EXPECT_EQ(files.files.size(), 2u);
}

TEST_F(Extraction, RetryWritesAgainAndRecordsOnce) {
    // Two failures use up the two retries, so the file is written at the third attempt, yet it is
    // recorded once.
    files.failures[dir + "\\a.dll"] = 2;
    script.answers = {kRetry, kRetry};
    EXPECT_TRUE(extract(package({{u"a.dll", bytesOf("AA"), 5}, {u"b.dll", bytesOf("B"), 6}})));
    EXPECT_EQ(files.attempts.at(dir + "\\a.dll"), 3);
    EXPECT_EQ(files.files.at(dir + "\\a.dll"), bytesOf("AA"));
    EXPECT_EQ(files.times.at(dir + "\\a.dll"), 5);
    EXPECT_EQ(recorded(), (std::vector<std::string>{dir + "\\a.dll", dir + "\\b.dll"}));
    EXPECT_EQ(script.shown, std::vector<std::string>(2, dir + "\\a.dll|[32] The process cannot access the file"));
}

TEST_F(Extraction, IgnoreSkipsTheEntryButKeepsItRecorded) {
    files.failures[dir + "\\a.dll"] = 1;
    // Skipping still counts as a complete extraction. The entry stays in the record but gets no
    // time, since it was not written.
    script.answers = {kSkip};
    EXPECT_TRUE(extract(package({{u"a.dll", bytesOf("AA"), 5}, {u"b.dll", bytesOf("B"), 6}})));
    EXPECT_EQ(files.files.count(dir + "\\a.dll"), 0u);
    EXPECT_EQ(files.times.count(dir + "\\a.dll"), 0u);
    EXPECT_EQ(files.files.at(dir + "\\b.dll"), bytesOf("B"));
    EXPECT_EQ(recorded(), (std::vector<std::string>{dir + "\\a.dll", dir + "\\b.dll"}));
}

TEST_F(Extraction, AbortStopsAtOnceLeavingTheFailedFileRecorded) {
    files.failures[dir + "\\a.dll"] = 1;
    script.answers = {kStop};
    const Bytes bytes = package({{u"a.dll", bytesOf("AA"), 5}, {u"b.dll", bytesOf("B"), 6}});
    // `bytes` is a variable here because the check of the buffer below still refers to it.
    EXPECT_FALSE(extract(bytes));
    EXPECT_TRUE(files.files.empty());
    EXPECT_EQ(recorded(), std::vector<std::string>{dir + "\\a.dll"});
    EXPECT_FALSE(buffer.isEmpty());  // b.dll was not read
}

TEST_F(Extraction, OtherFailuresPassOn) {
    files.crashOn = dir + "\\a.dll";
    EXPECT_THROW(extract(package({{u"a.dll", bytesOf("AA"), 5}})), RuntimeFailure);
    // The question about failed writes must not come up for a failure that has nothing to do with
    // the file.
    EXPECT_TRUE(script.shown.empty());
}

TEST_F(Extraction, TruncatedHeaderPassesOnAsBufferUnderflow) {
    Bytes bytes = package({{u"a.dll", bytesOf("AA"), 5}});
    // The header of this entry is 4 + 5 + 8 + 4 = 21 bytes long, so 12 bytes end inside the time.
    bytes.resize(12);
    EXPECT_THROW(extract(bytes), BufferUnderflow);
}

TEST_F(Extraction, NameOutsideTheDirectoryIsAFailedWriteThatIsNeverRecorded) {
    const char16_t* names[] = {u"..\\..\\evil.dll", u"..",        u"sub\\a.txt",   u"C:\\Windows\\evil.dll",
                               u"C:evil.dll",       u"/etc/evil", u"a.txt:stream", u""};
    for (const char16_t* name : names) {
        SCOPED_TRACE(str(name));
        // All names share one fixture object, so the records of the previous name have to go
        // before the counts below mean anything.
        files = RecordingFiles();
        script = ScriptedEvents();
        script.answers = {kRetry, kSkip};
        EXPECT_TRUE(extract(package({{name, bytesOf("evil"), 5}, {u"good.txt", bytesOf("g"), 6}})));
        // The one path attempted is good.txt. The bad name is refused before the file system is
        // asked, on the retry as well.
        EXPECT_EQ(files.attempts.size(), 1u);
        EXPECT_EQ(files.files.count(dir + "\\good.txt"), 1u);
        EXPECT_EQ(recorded(), std::vector<std::string>{dir + "\\good.txt"});
        // The retry fails the same way.
        EXPECT_EQ(script.shown,
                  std::vector<std::string>(2, dir + "\\" + str(name) + "|Not a plain file name: " + str(name)));
    }
}

TEST_F(Extraction, DataLengthBeyondThePackageIsAFailedWrite) {
    Bytes bytes = package({{u"a.dll", bytesOf("AAAA"), 5}});
    bytes.resize(bytes.size() - 2);  // two of the four bytes are missing
    script.answers = {kSkip};
    // Unlike a header that is cut, missing data is reported as a failed write and can be skipped.
    // The remaining two bytes are used up, which leaves the buffer empty.
    EXPECT_TRUE(extract(bytes));
    EXPECT_TRUE(files.attempts.empty());
    EXPECT_EQ(script.shown, std::vector<std::string>{dir + "\\a.dll|The package holds 2 of the 4 bytes of a.dll"});
    EXPECT_TRUE(buffer.isEmpty());

    // A fresh script has no answers, so the same failure now stops the extraction.
    script = ScriptedEvents();
    EXPECT_FALSE(extract(bytes));  // Stop
}

TEST_F(Extraction, WrappedBufferFailsTheConsistencyCheck) {
    const Bytes bytes = package({{u"a", bytesOf("abcdef"), 5}});
    // The package is 4 + 1 + 8 + 4 = 17 bytes of header and 6 of data, so the ring holds 23 bytes.
    LumoBuffer ring(static_cast<int32_t>(bytes.size()));
    // The header ends 3 bytes before the end of the array, so the data wraps.
    ring.write(Bytes(3, 0));
    // Moves the start to offset 3. The header then fills 3 to 19 and the data starts at 20, with
    // three bytes before the end of the array and three at its beginning. Such data cannot be
    // handed on as one pointer and a size.
    ring.skip(3);
    ring.write(bytes);
    ASSERT_TRUE(ring.isWrapped());
    EXPECT_THROW(extractPackage(directory, ring, script.events(), files), AssertionFailure);
}

}  // namespace
}  // namespace kelvane
