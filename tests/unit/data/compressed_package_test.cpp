// The compressed form of the package: the decoder against the packages that
// tests/common/make_compressed_fixtures.py writes with the build tools, the extraction
// from it against the extraction of the stored form, and every way a download can be
// damaged.
#include "data/compressed_package.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/failure.h"
#include "data/buffer.h"

namespace kelvane {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::FilePath;

// Gives an empty vector for a file that cannot be opened, instead of failing itself. A missing
// fixture therefore shows up as an empty stream or a failed ASSERT in the calling test.
Bytes fixture(const std::string& name) {
    std::string path = std::string(KELVANE_COMPRESSED_FIXTURES) + "/" + name;
#ifdef _WIN32
    // `path` holds at least the "/" joined above, so reading its first character is valid.
    // "/build/fixtures/entries.xz" becomes "Z:/build/fixtures/entries.xz".
    if (path[0] == '/') path = "Z:" + path;  // the Unix root under Wine
#endif
    Bytes bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t chunk[65536];
    // The last chunk is usually short, so just the `n` bytes that were read are appended, not the
    // whole array.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    return bytes;
}

// Reads the whole stream in requests of `slice` bytes and joins the pieces. `slice` must be at
// least 1, since an empty request cannot bring the loop forward.
Bytes decodeAll(const Bytes& compressed, size_t slice) {
    MemoryCompressedInput input(compressed);
    PackageDecoder decoder(input);
    Bytes out;
    Bytes part(slice);
    // A count below the slice size does not end the loop, a count of 0 does. With 10 bytes of
    // output and a slice of 4 the pieces are 4, 4 and 2 bytes.
    for (size_t n; (n = decoder.read(part.data(), part.size())) > 0;)
        out.insert(out.end(), part.begin(), part.begin() + n);
    // The position counts decoded bytes, not the bytes taken from the compressed input.
    EXPECT_EQ(decoder.position(), out.size());
    EXPECT_EQ(decoder.read(part.data(), part.size()), 0u);  // and stays at the end
    return out;
}

std::string str(TextView t) {
    return narrow(t);
}

// Keeps what is written, by path; a write to `failOnce` fails once after its first
// `failAfter` bytes.
class MemoryFiles : public PackageFileSystem {
public:
    // Does not look at `failOnce`, so the scripted failure can hit a write through writeFileFrom
    // alone.
    void writeFile(const FilePath& path, const uint8_t* data, size_t size) override {
        files[str(path.text())] = Bytes(data, data + size);
    }
    void writeFileFrom(const FilePath& path, const std::function<void(const ByteSink& write)>& content) override {
        Bytes& file = files[str(path.text())];
        // A retry comes here with the bytes of the failed attempt still in the map. Without
        // clearing them, the second attempt would be appended to the first and the comparison with
        // the stored form would fail.
        file.clear();
        // Compares the bare file name, without the directory, and decides once per attempt.
        // Clearing `failOnce` below thus affects the next attempt, not this one.
        const bool fail = str(path.name()) == failOnce;
        content([&](const uint8_t* data, size_t size) {
            file.insert(file.end(), data, data + size);
            // The piece is stored before the check, so a failed attempt leaves partial data
            // behind. With `failAfter` 0 the first piece that is not empty already fails.
            if (fail && file.size() > failAfter) {
                // Must come before the throw, otherwise a retry would fail again without end.
                failOnce.clear();
                throw SystemError(path.text(), 112, Text(u"There is not enough space on the disk"), std::nullopt);
            }
        });
    }
    // Times are kept apart from contents, so that a test can tell a file that was written but not
    // stamped from one that was stamped.
    bool setModifiedTime(const FilePath& path, int64_t millis) override {
        times[str(path.text())] = millis;
        return true;
    }

    std::map<std::string, Bytes> files;
    std::map<std::string, int64_t> times;
    std::string failOnce;
    size_t failAfter = 0;
};

// What one extraction did. `files` is also the file system that the extraction writes to, so a
// scripted failure has to be set in it before extract is called.
struct Extracted {
    bool complete = false;
    MemoryFiles files;
    std::vector<std::string> created;
    std::vector<std::string> failed;
    uint64_t entryBytes = 0;
};

const FilePath kDirectory{u"C:\\Install"};

// Extracts with `answers` to failed writes (then Stop).
void extract(PackageReader& reader, Extracted& out, std::vector<FailedWrite> answers = {}) {
    // The callbacks hold references to `out` and to the parameter `answers`, so `events` must not
    // be used after this function returns.
    ExtractionEvents events;
    events.created = [&](const FilePath& path) { out.created.push_back(str(path.text())); };
    events.writeFailed = [&](const Text& path, const IoFailure&) {
        out.failed.push_back(str(path));
        // A failure that the test did not script ends the extraction, rather than looping or
        // passing unseen.
        if (answers.empty()) return FailedWrite::Stop;
        const FailedWrite answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    };
    // If this throws, `complete` stays false and `entryBytes` stays 0, but the callbacks have
    // already filled `created` and `failed`. The test of damaged streams relies on that when it
    // looks at `failed` after catching the exception.
    out.complete = extractPackage(kDirectory, reader, events, out.files);
    out.entryBytes = reader.entryBytes();
}

// The reader owns its input. The callers here keep `compressed` alive for as long as they use the
// reader.
std::unique_ptr<CompressedPackageReader> compressedReader(const Bytes& compressed) {
    return std::make_unique<CompressedPackageReader>(std::make_unique<MemoryCompressedInput>(compressed));
}

class CompressedPackage : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may index into
    // both packages without checking them again.
    void SetUp() override {
        stored = fixture("entries.pkg");
        compressed = fixture("entries.xz");
        ASSERT_FALSE(stored.empty()) << KELVANE_COMPRESSED_FIXTURES;
        ASSERT_FALSE(compressed.empty());
    }
    // The reference result that the compressed form is measured against. MemoryFiles copies what
    // it is given, so the result does not depend on the buffer or the reader, which end with this
    // call.
    Extracted extractStored() {
        Extracted out;
        LumoBuffer buffer = LumoBuffer::view(stored.data(), static_cast<int32_t>(stored.size()));
        StoredPackageReader reader(buffer);
        extract(reader, out);
        return out;
    }
    Bytes stored;
    Bytes compressed;
};

TEST_F(CompressedPackage, DecodesToTheStoredBytesInSlicesOfAnySize) {
    // The slices make the decoder pause at different points of its output. 13 divides none of the
    // other sizes, so its pieces end at places where theirs do not.
    for (const size_t slice : {size_t{1}, size_t{13}, size_t{4096}, size_t{65536}, size_t{1} << 20}) {
        SCOPED_TRACE(slice);
        EXPECT_EQ(decodeAll(compressed, slice), stored);
    }
    EXPECT_EQ(decodeAll(fixture("lzma2-only.xz"), 65536), stored);  // without the x86 filter
}

TEST_F(CompressedPackage, DecodesAgainFromTheStartAfterARestart) {
    MemoryCompressedInput input(compressed);
    PackageDecoder decoder(input);
    // 100000 bytes stop the decoder in the middle of the stream, so the restart has to drop state
    // that is in use. The stored package must be at least this long for the comparison below.
    Bytes first(100000);
    ASSERT_EQ(decoder.read(first.data(), first.size()), first.size());
    decoder.restart();
    EXPECT_EQ(decoder.position(), 0u);
    Bytes again(100000);
    ASSERT_EQ(decoder.read(again.data(), again.size()), again.size());
    EXPECT_EQ(again, Bytes(stored.begin(), stored.begin() + 100000));

    // At the end the decoder lets its dictionary go; a restart makes it again.
    Bytes rest(stored.size());
    // Starts at the 100000 bytes already read since the restart. The loop adds the remainder, so
    // the sum must be the full size.
    size_t total = again.size();
    for (size_t n; (n = decoder.read(rest.data(), rest.size())) > 0;) total += n;
    EXPECT_EQ(total, stored.size());
    decoder.restart();
    // One byte more than expected leaves room for output that is too long. With the exact size the
    // final request would ask for 0 bytes, and surplus data would go unnoticed.
    Bytes whole(stored.size() + 1);
    size_t n = 0;
    for (size_t k; (k = decoder.read(whole.data() + n, whole.size() - n)) > 0;) n += k;
    whole.resize(n);
    EXPECT_EQ(whole, stored);
}

// The decoder holds its window, which LZMA2 need not be able to name: a header may name
// the next size up (48 KiB for 40 KiB), and a match from further back than the window is
// damaged data.
TEST_F(CompressedPackage, TheDecoderHoldsItsWindowWhateverTheHeaderNames) {
    const Bytes window = fixture("window.pkg");
    ASSERT_FALSE(window.empty());
    // `held` is the window that the decoder keeps, whatever the header says. The output is capped
    // at 1 MiB, so a fixture decoded here has to be smaller than that.
    auto decode = [](const Bytes& xz, uint32_t held) {
        MemoryCompressedInput input(xz);
        PackageDecoder decoder(input, held);
        Bytes out(1 << 20);
        size_t n = 0;
        for (size_t k; (k = decoder.read(out.data() + n, out.size() - n)) > 0;) n += k;
        out.resize(n);
        return out;
    };
    // LZMA2 can name 32 KiB and 48 KiB but nothing in between, so the header for a 40 KiB window
    // says 48 KiB. A decoder that holds 40 KiB still has to accept it.
    EXPECT_EQ(decode(fixture("window-40k.xz"), 40 * 1024), window);
    EXPECT_EQ(decode(fixture("window-48k.xz"), 48 * 1024), window);
    EXPECT_EQ(decode(fixture("window-48k.xz"), kPackageWindow), window);
    try {
        // The header passes, as 48 KiB is the next size above 40 KiB. The failure comes later,
        // from a match that reaches 44 KiB back. The text "damaged" tells this apart from a
        // refused header, which EXPECT_THROW alone could not do.
        decode(fixture("window-48k.xz"), 40 * 1024);
        ADD_FAILURE() << "a match from 44 KiB back in a window of 40 KiB";
    } catch (const FormatError& failure) {
        EXPECT_NE(str(failure.text()).find("damaged"), std::string::npos) << str(failure.text());
    }
    // Beyond the next size that LZMA2 can name the header is refused before any data.
    EXPECT_THROW(decode(fixture("window-40k.xz"), 30 * 1024), FormatError);
    try {
        decode(fixture("large-dict.xz"), kPackageWindow);
        ADD_FAILURE() << "a 16 MiB dictionary";
    } catch (const FormatError& failure) {
        EXPECT_NE(str(failure.text()).find("more than 8 MiB"), std::string::npos) << str(failure.text());
    }
}

TEST_F(CompressedPackage, WritesTheSameFilesTimesAndRecordsAsTheStoredForm) {
    const Extracted fromStored = extractStored();
    ASSERT_TRUE(fromStored.complete);
    // Keeps the comparisons below from passing on two empty results.
    ASSERT_EQ(fromStored.files.files.size(), 5u);

    auto reader = compressedReader(compressed);
    Extracted fromCompressed;
    extract(*reader, fromCompressed);
    EXPECT_TRUE(fromCompressed.complete);
    EXPECT_EQ(fromCompressed.files.files, fromStored.files.files);
    EXPECT_EQ(fromCompressed.files.times, fromStored.files.times);
    EXPECT_EQ(fromCompressed.created, fromStored.created);
    EXPECT_EQ(fromCompressed.entryBytes, fromStored.entryBytes);
    // The map keys went through narrow, so the name looked up has to go through it as well.
    const std::string utf8Name = str(u"C:\\Install\\Grüße.txt");
    EXPECT_EQ(fromCompressed.files.files.count(utf8Name), 1u);
    EXPECT_EQ(fromCompressed.files.times.count(utf8Name), 0u);  // no time: keeps the time of writing
}

TEST_F(CompressedPackage, AFileThatFailsHalfWayIsWrittenWholeOnRetryOrSkipped) {
    const Extracted expected = extractStored();
    // The maps and lists use the full path, while `failOnce` takes the bare name.
    const std::string dll = "C:\\Install\\tiv-1002012-0-a.dll";
    {
        SCOPED_TRACE("retry");
        auto reader = compressedReader(compressed);
        Extracted out;
        out.files.failOnce = "tiv-1002012-0-a.dll";
        out.files.failAfter = 100000;  // past the first decoded slice
        // The retry needs the entry from its first byte, although more than 100000 bytes of it
        // have already been decoded and handed out.
        extract(*reader, out, {FailedWrite::Retry});
        EXPECT_TRUE(out.complete);
        EXPECT_EQ(out.failed, std::vector<std::string>{dll});
        EXPECT_EQ(out.files.files, expected.files.files);
        EXPECT_EQ(out.created, expected.created);  // recorded once
    }
    {
        SCOPED_TRACE("ignore");
        auto reader = compressedReader(compressed);
        Extracted out;
        out.files.failOnce = "tiv-1002012-0-a.dll";
        out.files.failAfter = 100000;
        // After a skip the reader still has to get past the rest of this entry's data, or the next
        // header would be read from the middle of it. Comparing the other files shows that it did.
        extract(*reader, out, {FailedWrite::Skip});
        EXPECT_TRUE(out.complete);
        EXPECT_EQ(out.files.times.count(dll), 0u);  // not stamped: it was not written
        // The skipped file is left out because its partial bytes from the failed attempt are still
        // in the map.
        for (const auto& [path, bytes] : expected.files.files) {
            if (path != dll) {
                EXPECT_EQ(out.files.files[path], bytes) << path;
            }
        }
    }
    {
        SCOPED_TRACE("abort");
        auto reader = compressedReader(compressed);
        Extracted out;
        out.files.failOnce = "tiv-1002012-0-a.dll";
        // `failAfter` is still 0 and there are no answers, so the first piece fails and the
        // extraction stops there.
        extract(*reader, out);
        EXPECT_FALSE(out.complete);
        EXPECT_EQ(out.files.files.size(), 1u);  // the rest is not read
        // The file is recorded although its write failed. That it is the sole record also shows
        // that it is the first entry of the package.
        EXPECT_EQ(out.created, std::vector<std::string>{dll});
    }
}

// The 4 bytes of the block's CRC32: the stream ends with the index and a 12-byte footer
// whose backward size gives the index's length.
size_t blockCheckAt(const Bytes& xz) {
    // Holds for one stream without padding, where the footer is the last 12 bytes.
    const size_t footer = xz.size() - 12;
    // The backward size is little-endian and counts 4-byte units minus one. In a file of 1000
    // bytes the footer starts at 988. A backward size of 1 means an index of 8 bytes at 980, so
    // the check starts at 976. The top byte is cast first because shifting a promoted int by 24
    // could run into the sign bit.
    const uint32_t backward =
        xz[footer + 4] | (xz[footer + 5] << 8) | (xz[footer + 6] << 16) | (static_cast<uint32_t>(xz[footer + 7]) << 24);
    return footer - (backward + 1) * 4 - 4;
}

// The exception type a case must raise: Truncated stands for BufferUnderflow, Damaged for
// FormatError.
enum class Expect { Truncated, Damaged };

TEST_F(CompressedPackage, EveryDamagedOrRefusedStreamIsADataFailure) {
    struct Case {
        const char* name;
        Bytes bytes;
        Expect expect;
        const char* message;  // a part of the failure's text
    };
    auto cut = [&](size_t keep) { return Bytes(compressed.begin(), compressed.begin() + keep); };
    Bytes flipped = compressed;
    // XOR with a mask that is not 0 is certain to change the byte.
    flipped[flipped.size() / 2] ^= 0x55;
    Bytes wrongCheck = compressed;
    // The data still decodes in full, so this can be noticed solely by comparing the checksum.
    wrongCheck[blockCheckAt(wrongCheck)] ^= 0x01;
    Bytes wrongHeader = compressed;
    // The magic bytes in front stay intact, so the input is still taken for an .xz stream and the
    // failure is "damaged", not "not an .xz stream".
    wrongHeader[8] ^= 0x01;  // the stream header's CRC32

    // The cuts before the check and in the footer leave the compressed data complete. They must
    // fail all the same, so extraction has to read the stream to its very end and not stop after
    // the last entry.
    const Case cases[] = {
        {"a changed byte", flipped, Expect::Damaged, "damaged"},
        {"a wrong checksum", wrongCheck, Expect::Damaged, "checksum"},
        {"a wrong header checksum", wrongHeader, Expect::Damaged, "damaged"},
        {"no stream", {}, Expect::Truncated, "ends early"},
        {"cut in the stream header", cut(7), Expect::Truncated, "ends early"},
        {"cut in the data", cut(compressed.size() / 3), Expect::Truncated, "ends early"},
        {"cut before the check", cut(blockCheckAt(compressed)), Expect::Truncated, "ends early"},
        {"cut in the footer", cut(compressed.size() - 1), Expect::Truncated, "ends early"},
        {"no checksum", fixture("no-check.xz"), Expect::Damaged, "no CRC32 checksum"},
        {"a CRC64 checksum", fixture("crc64.xz"), Expect::Damaged, "no CRC32 checksum"},
        {"a 16 MiB dictionary", fixture("large-dict.xz"), Expect::Damaged, "dictionary of more than 8 MiB"},
        {"two streams", fixture("two-streams.xz"), Expect::Damaged, "Bytes follow"},
        {"stream padding", fixture("padded.xz"), Expect::Damaged, "Bytes follow"},
        {"a stored package", stored, Expect::Damaged, "not an .xz stream"},
        {"a package cut in a header", fixture("cut-header.xz"), Expect::Truncated, "inside an entry header"},
        {"a data length past the end", fixture("long-data.xz"), Expect::Truncated, "inside the data of b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = compressedReader(c.bytes);
        Extracted out;
        // An exception of another type leaves the test body, which GoogleTest reports as a
        // failure.
        try {
            extract(*reader, out);
            ADD_FAILURE() << "no failure";
        } catch (const BufferUnderflow& failure) {
            EXPECT_EQ(c.expect, Expect::Truncated) << str(failure.text());
            EXPECT_NE(str(failure.text()).find(c.message), std::string::npos) << str(failure.text());
        } catch (const FormatError& failure) {
            EXPECT_EQ(c.expect, Expect::Damaged) << str(failure.text());
            EXPECT_NE(str(failure.text()).find(c.message), std::string::npos) << str(failure.text());
        }
        EXPECT_TRUE(out.failed.empty());  // never taken for a failed write
    }
}

#ifdef KELVANE_PACKAGE_XZ
// The package that the build embeds (in kelvane.exe and kelvane-TEST.exe alike) and its
// compressed form as the build makes it: the same files either way.
TEST(BuiltPackage, TheCompressedFormExtractsAsTheStoredPackage) {
    // Takes a full path and, like fixture, returns nothing for a file that cannot be opened. The
    // two ASSERTs below stop the test in that case.
    auto read = [](std::string path) {
        if (path[0] == '/') path = "Z:" + path;
        Bytes bytes;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) return bytes;
        uint8_t chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        std::fclose(file);
        return bytes;
    };
    const Bytes stored = read(KELVANE_PACKAGE_BIN);
    const Bytes compressed = read(KELVANE_PACKAGE_XZ);
    ASSERT_FALSE(stored.empty());
    ASSERT_FALSE(compressed.empty());
    // The other checks would also pass for a stream that saves no space.
    EXPECT_LT(compressed.size(), stored.size());
    EXPECT_EQ(decodeAll(compressed, 65536), stored);

    LumoBuffer buffer = LumoBuffer::view(stored.data(), static_cast<int32_t>(stored.size()));
    StoredPackageReader storedReader(buffer);
    Extracted fromStored;
    extract(storedReader, fromStored);
    auto compressedPackage = compressedReader(compressed);
    Extracted fromCompressed;
    extract(*compressedPackage, fromCompressed);
    EXPECT_TRUE(fromCompressed.complete);
    EXPECT_EQ(fromCompressed.files.files, fromStored.files.files);
    EXPECT_EQ(fromCompressed.files.times, fromStored.files.times);
    // Counts the files of the embedded package, so it changes when the package does. It also rules
    // out two results that are equal because both are empty.
    EXPECT_EQ(fromCompressed.files.files.size(), 10u);
}
#endif

}  // namespace
}  // namespace kelvane
