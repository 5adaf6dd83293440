// Reading a module's resources from its file instead of its mapping, and noticing when
// the file under the module's name is not the one that was loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/failure.h"
#include "platform/process_win.h"
#include "platform/resources_win.h"
#include "platform_fixture.h"
#include "win_files.h"

namespace kelvane::platform {
namespace {

using testing::TempDir;

std::string readThrough(ResourceFileReader& reader, std::span<const uint8_t> bytes) {
    std::string out(bytes.size(), '\0');
    reader.read(bytes.data(), reinterpret_cast<uint8_t*>(out.data()), bytes.size());
    return out;
}

TEST(ResourceFile, ReadsTheOwnResourcesFromTheFileAsTheMappingShowsThem) {
    ResourceFileReader reader;
    for (int id : {501, 502}) {
        std::span<const uint8_t> bytes = loadResource(id);
        ASSERT_TRUE(reader.covers(bytes.data(), bytes.size())) << id;
        EXPECT_EQ(readThrough(reader, bytes), std::string(bytes.begin(), bytes.end())) << id;
        // A part of it, from an offset inside.
        EXPECT_EQ(readThrough(reader, bytes.subspan(3, 5)), std::string(bytes.begin() + 3, bytes.begin() + 8)) << id;
    }
}

TEST(ResourceFile, CopyHandsOnTheBytesInOrder) {
    ResourceFileReader reader;
    for (int id : {501, 502}) {
        std::span<const uint8_t> bytes = loadResource(id);
        std::string copied;
        reader.copy(bytes.data(), bytes.size(), [&](const uint8_t* piece, size_t count) {
            copied.append(reinterpret_cast<const char*>(piece), count);
        });
        EXPECT_EQ(copied, std::string(bytes.begin(), bytes.end())) << id;
    }
}

TEST(ResourceFile, CopyInSlicesSmallerThanTheRangeKeepsTheOrderAndTheSliceSize) {
    std::span<const uint8_t> bytes = loadResource(501);
    const std::string expected(bytes.begin(), bytes.end());
    for (size_t slice : {size_t{1}, size_t{5}, bytes.size() - 1, bytes.size(), bytes.size() + 1}) {
        ResourceFileReader reader(nullptr, slice);
        std::string copied;
        size_t largest = 0;
        reader.copy(bytes.data(), bytes.size(), [&](const uint8_t* piece, size_t count) {
            copied.append(reinterpret_cast<const char*>(piece), count);
            largest = std::max(largest, count);
        });
        EXPECT_EQ(copied, expected) << "slices of " << slice;
        EXPECT_EQ(largest, std::min(slice, bytes.size())) << "slices of " << slice;
    }
}

TEST(ResourceFile, ReadsInAnyOrderGiveTheBytesAtTheirOwnOffsets) {
    // Each read places itself: one that comes after a copy or after a read further on
    // must not carry on from where the last one ended.
    ResourceFileReader reader(nullptr, 4);
    std::span<const uint8_t> first = loadResource(501);
    std::span<const uint8_t> second = loadResource(502);
    const auto text = [](std::span<const uint8_t> part) { return std::string(part.begin(), part.end()); };
    reader.copy(first.data(), first.size(), [](const uint8_t*, size_t) {});
    EXPECT_EQ(readThrough(reader, first.subspan(0, 7)), "neutral");
    EXPECT_EQ(readThrough(reader, second.last(8)), text(second.last(8)));
    EXPECT_EQ(readThrough(reader, first.subspan(8, 8)), "resource");
    EXPECT_EQ(readThrough(reader, first.last(5)), "bytes");
    EXPECT_EQ(readThrough(reader, second.first(7)), "english");
}

TEST(ResourceFile, OnlyTheResourcesAreCovered) {
    ResourceFileReader reader;
    std::span<const uint8_t> bytes = loadResource(501);
    const std::vector<uint8_t> heap(bytes.begin(), bytes.end());
    const auto* code = reinterpret_cast<const uint8_t*>(&loadResource);  // .text: relocated, never read from the file
    const auto* headers = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
    struct Case {
        const char* what;
        const void* data;
        size_t size;
    } cases[] = {
        {"heap memory", heap.data(), heap.size()},
        {"code", code, 16},
        {"the image headers", headers, 16},
        {"a range running past the resources", bytes.data(), size_t{64} << 20},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(reader.covers(c.data, c.size)) << c.what;
    }
    uint8_t out[16];
    EXPECT_THROW(reader.read(heap.data(), out, sizeof out), IoFailure);
}

// A copy of this test executable loaded as a module: its file can then be renamed away
// and replaced while it stays mapped, as a file planted under a running installer's name.
class ReplacedModuleFile : public ::testing::Test {
protected:
    void SetUp() override {
        original = kelvane::testing::readBytes(moduleFileName());
        ASSERT_FALSE(original.empty());
        copy = dir.file(u"module-copy.exe");
        kelvane::testing::writeBytes(copy, original);
        module = LoadLibraryExW(wide(copy).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_NE(module, nullptr) << GetLastError();
        resource = loadResource(501, module);
    }
    void TearDown() override {
        if (module != nullptr) FreeLibrary(module);
    }
    // Moves the loaded file aside and puts `bytes` in its place.
    void replaceWith(const std::string& bytes) {
        ASSERT_TRUE(MoveFileW(wide(copy).c_str(), wide(dir.file(u"moved-away.exe")).c_str())) << GetLastError();
        kelvane::testing::writeBytes(copy, bytes);
    }

    TempDir dir;
    std::string original;
    Text copy;
    HMODULE module = nullptr;
    std::span<const uint8_t> resource;
};

TEST_F(ReplacedModuleFile, TheLoadedFileIsReadUnderItsName) {
    ResourceFileReader reader(module);
    ASSERT_TRUE(reader.covers(resource.data(), resource.size()));
    EXPECT_EQ(readThrough(reader, resource), "neutral resource bytes");
}

TEST_F(ReplacedModuleFile, AFileWithOtherHeadersIsNotUsed) {
    std::string other = original;
    other[0x40] ^= 0x5A;  // the DOS stub: part of the headers, not of any section
    replaceWith(other);
    ResourceFileReader reader(module);
    EXPECT_FALSE(reader.covers(resource.data(), resource.size()));
}

TEST_F(ReplacedModuleFile, AFileWithOtherResourceBytesFailsTheRead) {
    std::string other = original;
    // Every copy of the text: the resource's and this file's own string literals.
    size_t replaced = 0;
    for (size_t at = other.find("neutral resource bytes"); at != std::string::npos;
         at = other.find("neutral resource bytes", at + 1), ++replaced) {
        other.replace(at, 7, "NEUTRAL");
    }
    ASSERT_GT(replaced, 0u);
    replaceWith(other);
    ResourceFileReader reader(module);
    ASSERT_TRUE(reader.covers(resource.data(), resource.size()));
    try {
        readThrough(reader, resource);
        FAIL() << "the replaced bytes were read as the module's";
    } catch (const IoFailure& failure) {
        EXPECT_NE(failure.text().find(u"changed while the installer ran"), Text::npos) << narrow(failure.text());
    }
    // A copy stops before it hands anything on.
    size_t handedOn = 0;
    EXPECT_THROW(
        reader.copy(resource.data(), resource.size(), [&](const uint8_t*, size_t count) { handedOn += count; }),
        IoFailure);
    EXPECT_EQ(handedOn, 0u);
}

}  // namespace
}  // namespace kelvane::platform
