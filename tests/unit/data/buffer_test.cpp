/*
 * Exercises a byte ring buffer through its public calls: integers, strings, lines, maps, growth,
 * views over outside memory, and filling from a stream. Bytes go in at a write index and come out
 * at a read index, and either may run past the array end to slot 0, while the position grows with
 * each byte consumed. Most tests write or wrap known bytes, act once, then compare the remaining
 * bytes, capacity, position or raised message. Two parameterised suites run tables of failing
 * reads and line endings. Where log entries matter, the capture is created before the call that
 * logs.
 */
#include "data/buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "capture_sender.h"
#include "core/failure.h"

namespace kelvane {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::string str(const Text& t) {
    return narrow(t);
}

// A buffer of capacity 4 whose readable bytes start at index 2, so that the next four
// bytes written wrap around the end of the array.
LumoBuffer ringOfFourAtIndexTwo() {
    // The short is written and read only to move both indexes to 2. It also leaves the position at
    // 2, which matters wherever such a ring is compared with another buffer.
    LumoBuffer b(4);
    b.writeShort(0);
    b.readShort();
    return b;
}

// An input stream over fixed bytes that reports either what is left or nothing as
// available (as a pipe may), and delivers at most `perRead` bytes per read.
class ScriptedStream : public InputStream {
public:
    // The default limit of 1 << 30 is far above the size of these test inputs, so a read is then
    // bounded only by the request and what is left.
    ScriptedStream(Bytes bytes, bool reportsAvailable, int32_t perRead = 1 << 30)
        : bytes_(std::move(bytes)), reportsAvailable_(reportsAvailable), perRead_(perRead) {}
    int32_t available() override { return reportsAvailable_ ? left() : 0; }
    // The byte is unsigned, so 0xff comes back as 255 and cannot be mistaken for the -1 that marks
    // the end.
    int32_t read() override { return left() == 0 ? -1 : bytes_[pos_++]; }
    int32_t read(uint8_t* array, int32_t offset, int32_t count) override {
        // An empty request is answered before the end check, so asking for 0 bytes at the end
        // gives 0 and not -1.
        if (count == 0) return 0;
        if (left() == 0) return -1;
        int32_t n = std::min({count, left(), perRead_});
        std::copy(bytes_.begin() + pos_, bytes_.begin() + pos_ + n, array + offset);
        pos_ += n;
        return n;
    }
    void close() override {}
    int32_t left() const { return static_cast<int32_t>(bytes_.size()) - pos_; }

private:
    Bytes bytes_;
    bool reportsAvailable_;
    int32_t perRead_;
    int32_t pos_ = 0;
};

// Gives 1, 8, 15 and so on, modulo 256. As 7 is odd, a value comes back only after 256 steps, so
// lost, repeated or swapped neighbouring bytes show up in a comparison.
Bytes sequence(int32_t n) {
    Bytes out;
    for (int32_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(i * 7 + 1));
    return out;
}

TEST(LumoBufferIntegers, AreWrittenBigEndianAndReadBack) {
    LumoBuffer b;
    // Only the low byte of 0x1ff is stored. It is 0xff, which the signed read below returns as -1.
    b.writeByte(0x1ff);
    b.writeShort(-2);
    b.writeInt(0x01020304);
    b.writeLong(static_cast<int64_t>(0x8877665544332211ULL));
    EXPECT_THAT(b.toByteArray(),
                ElementsAre(0xff, 0xff, 0xfe, 0x01, 0x02, 0x03, 0x04, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11));
    EXPECT_EQ(b.read(), -1);
    EXPECT_EQ(b.readShort(), -2);
    EXPECT_EQ(b.readInt(), 0x01020304);
    EXPECT_EQ(b.readLong(), static_cast<int64_t>(0x8877665544332211ULL));
    EXPECT_TRUE(b.isEmpty());
    // The position counts the bytes consumed: 1 + 2 + 4 + 8 = 15.
    EXPECT_EQ(b.position(), 15);
}

// The first two bytes are equal, so only the choice of method makes -128 or 128 of them. The last
// byte shows that 2 counts as true, not just 1.
TEST(LumoBufferIntegers, SignedAndUnsignedByteReadsOfTheSameByteDiffer) {
    LumoBuffer b = LumoBuffer::wrap({0x80, 0x80, 0x00, 0x02});
    EXPECT_EQ(b.read(), -128);
    EXPECT_EQ(b.readUnsignedByte(), 128);
    EXPECT_FALSE(b.readBoolean());
    EXPECT_TRUE(b.readBoolean());
}

// The four bytes of the int land in slots 2, 3, 0 and 1 of the ring, but in slots 2 to 5 of the
// flat buffer. Equality and hash must depend on the logical content and not on where it lies in
// the array.
TEST(LumoBufferRing, ValueStraddlingTheArrayEndReadsAsUnwrapped) {
    LumoBuffer ring = ringOfFourAtIndexTwo();
    ring.writeInt(-123456789);
    ASSERT_TRUE(ring.isWrapped());
    ASSERT_EQ(ring.capacity(), 4);
    LumoBuffer flat(8);  // same position, bytes not wrapped
    // Equality includes the position, so the flat buffer must also consume two bytes before the
    // comparison.
    flat.writeShort(0);
    flat.readShort();
    flat.writeInt(-123456789);
    EXPECT_FALSE(flat.isWrapped());
    EXPECT_EQ(ring, flat);
    EXPECT_EQ(ring.hashCode(), flat.hashCode());
    EXPECT_EQ(ring.readInt(), flat.readInt());
}

// Before the fifth byte the ring is full, with 1, 2 in slots 2 and 3 and 3, 4 in slots 0 and 1.
// Growing must join the two pieces in reading order from slot 0; copying the array as it lies
// would give 3, 4, 1, 2.
TEST(LumoBufferRing, GrowthKeepsWrappedBytesInOrder) {
    LumoBuffer ring = ringOfFourAtIndexTwo();
    ring.write(Bytes{1, 2, 3, 4});
    ring.writeByte(5);
    EXPECT_EQ(ring.readIndex(), 0);
    EXPECT_FALSE(ring.isWrapped());
    EXPECT_THAT(ring.toByteArray(), ElementsAre(1, 2, 3, 4, 5));
}

// The expected capacities lie on the series 2, 3, 4, 6, 9, 13, where each step is one and a half
// times the last, rounded down. Ten bytes pass 9 and get 13. A third byte gets 4 although 3 would
// hold it, and a buffer of capacity 0 starts at 2.
TEST(LumoBufferGrowth, StepsByThreeHalvesFromTwo) {
    LumoBuffer atOnce(2);
    atOnce.write(sequence(10));
    EXPECT_EQ(atOnce.capacity(), 13);

    LumoBuffer oneByOne(2);
    oneByOne.writeByte(1);
    oneByOne.writeByte(2);
    EXPECT_EQ(oneByOne.capacity(), 2);
    oneByOne.writeByte(3);
    EXPECT_EQ(oneByOne.capacity(), 4);

    LumoBuffer empty(0);
    empty.writeByte(9);
    EXPECT_EQ(empty.capacity(), 2);
    EXPECT_THAT(empty.toByteArray(), ElementsAre(9));
}

// With 4 of 20 bytes used, 16 are free, so a request for 3 more needs no new array. The logged
// numbers are the current capacity and the requested count.
TEST(LumoBufferGrowth, UnneededGrowthLogsAndChangesNothing) {
    testing::ScopedLogCapture capture;
    LumoBuffer b(20);
    b.writeInt(7);
    b.grow(3);
    EXPECT_EQ(b.capacity(), 20);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(str(capture.entries()[0].message.textForm()), "Asked for resize lumobuffer, when not needed: 20 3");
    EXPECT_EQ(capture.entries()[0].level, Level::Error);
    EXPECT_EQ(str(capture.entries()[0].group), "LumoBuffer");
}

// The request of 0x2000000 is 33554432 bytes, or 32 MiB. The first write has already taken the
// capacity from 0 to 2, which is the 2 in the message. That small growth must log nothing, since
// exactly one entry is expected.
TEST(LumoBufferGrowth, BeyondThirtyTwoMebibytesOnlyWarns) {
    testing::ScopedLogCapture capture;
    LumoBuffer b(0);
    b.writeByte(1);
    b.grow(0x2000000);
    EXPECT_GT(b.capacity(), 0x2000000);
    EXPECT_THAT(b.toByteArray(), ElementsAre(1));
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(
        str(capture.entries()[0].message.textForm()),
        "Lumobuffer resized to more than error size; needs 2 + 33554432, allocated " + std::to_string(b.capacity()));
}

// One failing read: the bytes to wrap, the call that must raise, and the exact message. The name
// becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct UnderflowCase {
    const char* name;
    Bytes content;
    std::function<void(LumoBuffer&)> read;
    std::string message;
};

class LumoBufferUnderflow : public ::testing::TestWithParam<UnderflowCase> {};

// Reads made of several smaller ones must undo their progress too. For the bytes 0, 0, 0, 5, 'a',
// 'b' the length 5 is read first, then the body is found to hold only 2 bytes, and the position
// must still be 0 afterwards.
TEST_P(LumoBufferUnderflow, RaisesItsMessageAndConsumesNothing) {
    const UnderflowCase& c = GetParam();
    LumoBuffer b = LumoBuffer::wrap(c.content);
    try {
        c.read(b);
        FAIL() << "no BufferUnderflow";
    } catch (const BufferUnderflow& e) {
        EXPECT_EQ(str(e.messageOrEmpty()), c.message);
    }
    EXPECT_EQ(b.toByteArray(), c.content);
    EXPECT_EQ(b.position(), 0);
}

// The messages show where each check happens. Three shorts need 6 bytes, and the message gives all
// 5 present, so the array read fails before taking one. The map read gets through the pair k, v
// and the key x, and fails with 0 bytes left for the next length.
INSTANTIATE_TEST_SUITE_P(
    Reads, LumoBufferUnderflow,
    ::testing::Values(
        UnderflowCase{"ReadOnEmpty", {}, [](LumoBuffer& b) { b.read(); }, "LumoBuffer empty on read()"},
        UnderflowCase{"BooleanOnEmpty", {}, [](LumoBuffer& b) { b.readBoolean(); }, "LumoBuffer empty on read()"},
        UnderflowCase{
            "Short", {1}, [](LumoBuffer& b) { b.readShort(); }, "LumoBuffer not large enough (1) for readShort()"},
        UnderflowCase{"IntWithThree",
                      {1, 2, 3},
                      [](LumoBuffer& b) { b.readInt(); },
                      "LumoBuffer not large enough (3) for readInt()"},
        UnderflowCase{"Long",
                      {1, 2, 3, 4, 5, 6, 7},
                      [](LumoBuffer& b) { b.readLong(); },
                      "LumoBuffer not large enough (7) for readLong()"},
        UnderflowCase{"BytesNegative",
                      {1},
                      [](LumoBuffer& b) { b.readBytes(-3); },
                      "LumoBuffer cannot read negative bytes in readBytes(). -3"},
        UnderflowCase{"BytesTooMany",
                      {1, 2},
                      [](LumoBuffer& b) { b.readBytes(5); },
                      "LumoBuffer not large enough for readBytes(). 5 > 2"},
        UnderflowCase{
            "StringNegative", {1}, [](LumoBuffer& b) { b.readString(-1); }, "readString in Lumobuffer: -1 < 0"},
        UnderflowCase{
            "StringTooLong", {'a', 'b'}, [](LumoBuffer& b) { b.readString(3); }, "readString in Lumobuffer: 3 > 2"},
        UnderflowCase{"LengthStringShortLength",
                      {0, 0},
                      [](LumoBuffer& b) { b.readLengthString(); },
                      "LumoBuffer not large enough (2) for readInt()"},
        UnderflowCase{"LengthStringShortBody",
                      {0, 0, 0, 5, 'a', 'b'},
                      [](LumoBuffer& b) { b.readLengthString(); },
                      "readString in Lumobuffer: 5 > 2"},
        UnderflowCase{"ShortArray",
                      {0, 1, 0, 2, 0},
                      [](LumoBuffer& b) { b.readShortArray(3); },
                      "LumoBuffer not large enough (5) for readShort()"},
        UnderflowCase{"StringMapCutInSecondPair",
                      {0, 0, 0, 2, 0, 0, 0, 1, 'k', 0, 0, 0, 1, 'v', 0, 0, 0, 1, 'x'},
                      [](LumoBuffer& b) {
                          // The map is discarded here; what a failed read leaves in the caller's
                          // map is checked in the string map test.
                          std::map<Text, Text> m;
                          b.readStringMap(m);
                      },
                      "LumoBuffer not large enough (0) for readInt()"},
        UnderflowCase{"ZeroTerminatedWithoutZero",
                      {'a', 'b'},
                      [](LumoBuffer& b) { b.readZeroTerminatedString(); },
                      "End of buffer"}),
    [](const ::testing::TestParamInfo<UnderflowCase>& info) { return std::string(info.param.name); });

// The return value counts the four length bytes as well as the text: 4 + 3 = 7.
TEST(LumoBufferStrings, AsciiStringIsLengthPrefixed) {
    LumoBuffer b;
    EXPECT_EQ(b.writeString(u"abc"), 7);
    EXPECT_THAT(b.toByteArray(), ElementsAre(0, 0, 0, 3, 'a', 'b', 'c'));
    EXPECT_EQ(b.readLengthString(), u"abc");
}

// The length prefix counts encoded bytes, not characters: one accented letter is stored as 2
// bytes, so the call returns 4 + 2 = 6. The mixed text covers characters of one, two, three and
// four bytes, the last of which is a surrogate pair in the source text.
TEST(LumoBufferStrings, NonAsciiStringCountsUtf8Bytes) {
    LumoBuffer b;
    EXPECT_EQ(b.writeString(u"\u00e9"), 6);
    EXPECT_THAT(b.toByteArray(), ElementsAre(0, 0, 0, 2, 0xc3, 0xa9));
    const Text mixed = u"K\u00f6ln \u20ac \U0001F600";
    b.writeString(mixed);
    EXPECT_EQ(b.readLengthString(), u"\u00e9");
    EXPECT_EQ(b.readLengthString(), mixed);
}

// The three bytes of the euro sign sit in slots 3, 0 and 1, so the decoder must see them joined.
// Decoding the two pieces of the array separately would break the character.
TEST(LumoBufferStrings, WrappedNonAsciiStringDecodes) {
    LumoBuffer ring = ringOfFourAtIndexTwo();
    ring.write(Bytes{'a', 0xe2, 0x82, 0xac});  // "a€" across the end of the array
    ASSERT_TRUE(ring.isWrapped());
    EXPECT_EQ(ring.readString(4), u"a\u20ac");
}

TEST(LumoBufferStrings, ZeroLengthReadTouchesNothing) {
    LumoBuffer empty(0);
    EXPECT_EQ(empty.readString(0), u"");
    EXPECT_EQ(empty.position(), 0);
}

// Unlike writeString, this writer adds no length prefix, so three characters give a result of 3
// and not 7.
TEST(LumoBufferStrings, AsciiWriterKeepsLowBytes) {
    LumoBuffer b;
    EXPECT_EQ(b.writeAsciiString(u"Hi!"), 3);
    EXPECT_THAT(b.toByteArray(), ElementsAre('H', 'i', '!'));
}

// The input, the results of successive readLine calls, and the bytes that must remain after the
// last of them.
struct LineCase {
    std::string input;
    std::vector<std::string> lines;
    std::string rest;
};

class LumoBufferReadLine : public ::testing::TestWithParam<LineCase> {};

// A CR followed by LF ends one line, but LF followed by CR ends two, so "a\n\rb" gives "a", then
// an empty line, and leaves "b". A lone LF ends a line as well. Input without an ending, such as
// "abc", is returned whole and empties the buffer.
TEST_P(LumoBufferReadLine, SplitsAtCrLfAndCr) {
    const LineCase& c = GetParam();
    LumoBuffer b = LumoBuffer::wrap(Bytes(c.input.begin(), c.input.end()));
    for (const std::string& line : c.lines) EXPECT_EQ(str(b.readLine()), line);
    Bytes rest = b.toByteArray();
    EXPECT_EQ(std::string(rest.begin(), rest.end()), c.rest);
}

INSTANTIATE_TEST_SUITE_P(Lines, LumoBufferReadLine,
                         ::testing::Values(LineCase{"a\r\nb", {"a"}, "b"}, LineCase{"a\rb", {"a"}, "b"},
                                           LineCase{"a\nb", {"a"}, "b"}, LineCase{"abc", {"abc"}, ""},
                                           LineCase{"a\n\rb", {"a", ""}, "b"}, LineCase{"\r\n\r\nx", {"", ""}, "x"}));

// The zero is consumed but is not part of the returned text, so the next read starts at 'x'.
TEST(LumoBufferZeroTerminated, ConsumesTheZero) {
    LumoBuffer b = LumoBuffer::wrap({'h', 0xc3, 0xa9, 0, 'x'});
    EXPECT_EQ(b.readZeroTerminatedString(), u"h\u00e9");
    EXPECT_THAT(b.toByteArray(), ElementsAre('x'));
}

// The result is the number of bytes really skipped: after 3 of 10, a request for 1000 yields the
// remaining 7, and the position stops at 10.
TEST(LumoBufferSkip, StopsAtTheEnd) {
    LumoBuffer b = LumoBuffer::wrap(sequence(10));
    EXPECT_EQ(b.skip(3), 3);
    EXPECT_EQ(b.skip(1000), 7);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.position(), 10);
}

// The failure is both thrown and logged, and the log entry carries the failure itself as its
// message. The check must come before any index moves, so all 4 bytes stay readable.
TEST(LumoBufferSkip, NegativeCountIsAnAssertion) {
    testing::ScopedLogCapture capture;
    LumoBuffer b = LumoBuffer::wrap(sequence(4));
    try {
        b.skip(-2);
        FAIL() << "no AssertionFailure";
    } catch (const AssertionFailure& e) {
        EXPECT_EQ(str(e.messageOrEmpty()), "Cannot skip negative length: -2");
    }
    EXPECT_EQ(b.available(), 4);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(str(capture.entries()[0].description), "Assertion failed");
    EXPECT_EQ(str(capture.entries()[0].group), "assert");
    EXPECT_EQ(capture.entries()[0].level, Level::Error);
    EXPECT_TRUE(capture.entries()[0].message.isFailure());
}

// A full array of 64 bytes is moved out rather than copied, which the unchanged data pointer
// proves. The buffer then owns a new array of capacity 50 and stays usable, and the position
// advances by 64 as if the bytes had been read.
TEST(LumoBufferTakeAll, FullBufferHandsOverItsArray) {
    LumoBuffer b(64);
    b.write(sequence(64));
    // The pointer has to be noted before takeAll, because afterwards the buffer has a different
    // array.
    const uint8_t* array = b.backingArray();
    Bytes taken = b.takeAll();
    EXPECT_EQ(taken.data(), array);
    EXPECT_EQ(taken, sequence(64));
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.capacity(), 50);
    EXPECT_EQ(b.position(), 64);
    b.writeInt(5);
    EXPECT_EQ(b.readInt(), 5);
}

// A full buffer of 40 bytes is still copied and keeps its own array. The ring holds 3 of 4 bytes
// in slots 2, 3 and 0, so its array could not be handed over as it lies; the copy puts them in
// order.
TEST(LumoBufferTakeAll, SmallOrPartlyFullBufferCopies) {
    LumoBuffer small(40);
    small.write(sequence(40));
    Bytes taken = small.takeAll();
    EXPECT_NE(taken.data(), small.backingArray());
    EXPECT_EQ(taken, sequence(40));
    EXPECT_TRUE(small.isEmpty());
    EXPECT_EQ(small.capacity(), 40);

    LumoBuffer ring = ringOfFourAtIndexTwo();
    ring.write(Bytes{1, 2, 3});
    EXPECT_THAT(ring.takeAll(), ElementsAre(1, 2, 3));
    EXPECT_EQ(ring.readIndex(), ring.writeIndex());
}

TEST(LumoBufferWrap, ChecksOffsetAndLength) {
    testing::ScopedLogCapture capture;
    // Returns a fixed text when nothing is thrown, so a wrongly accepted argument shows up as a
    // mismatch against the expected message.
    auto message = [](std::function<void()> f) {
        try {
            f();
        } catch (const AssertionFailure& e) {
            return str(e.messageOrEmpty());
        }
        return std::string("no failure");
    };
    // The arguments after the array are length, offset and start position. Offset 8 is one past
    // the last index of an 8-byte array and is refused, though the length alone would fit.
    EXPECT_EQ(message([] { LumoBuffer::wrap(Bytes(8), 1, 8, 0); }),
              "Attempt to start LumoBuffer from offset 8 in 8-byte array");
    EXPECT_EQ(message([] { LumoBuffer::wrap(Bytes(8), 9, 0, 0); }),
              "Attempt to create 9-byte LumoBuffer from 8-byte array");
    EXPECT_EQ(message([] { LumoBuffer::wrap(Bytes(8), -1, 0, 0); }),
              "Attempt to create -1-byte LumoBuffer from 8-byte array");
    EXPECT_EQ(message([] { LumoBuffer::wrap(Bytes(8), 0, -1, 0); }),
              "Attempt to start LumoBuffer from offset -1 in 8-byte array");
    EXPECT_EQ(capture.entries().size(), 4u);
}

// Five bytes from offset 3 occupy slots 3, 4, 5, 6 and 0, so the write index is (3 + 5) mod 7 = 1.
// Reading four bytes moves the position from the given 1000 to 1004.
TEST(LumoBufferWrap, SliceMayWrapAroundAndKeepsStartPosition) {
    LumoBuffer b = LumoBuffer::wrap({5, 6, 7, 1, 2, 3, 4}, 5, 3, 1000);
    EXPECT_TRUE(b.isWrapped());
    EXPECT_EQ(b.writeIndex(), 1);
    EXPECT_THAT(b.toByteArray(), ElementsAre(1, 2, 3, 4, 5));
    b.readInt();
    EXPECT_EQ(b.position(), 1004);
}

// With capacity 0 there is no slot to read, so the read must raise instead of touching the array.
TEST(LumoBufferWrap, EmptyArrayGivesEmptyBuffer) {
    LumoBuffer b = LumoBuffer::wrap(Bytes{});
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_THROW(b.read(), BufferUnderflow);
}

// Reading leaves the outside bytes in place. After six of seven are consumed, the next free slot
// is slot 0, so writing there in place would overwrite the caller's first byte; the first write
// therefore switches the buffer to an array of its own.
TEST(LumoBufferView, ReadsExternalBytesInPlaceAndCopiesOnWrite) {
    const uint8_t external[] = {0, 0, 0, 2, 'o', 'k', 9};
    LumoBuffer b = LumoBuffer::view(external, sizeof external);
    EXPECT_TRUE(b.isView());
    EXPECT_EQ(b.backingArray(), external);
    EXPECT_EQ(b.readLengthString(), u"ok");
    b.writeByte(10);
    EXPECT_FALSE(b.isView());
    EXPECT_NE(b.backingArray(), external);
    EXPECT_THAT(b.toByteArray(), ElementsAre(9, 10));
    EXPECT_THAT(external, ElementsAre(0, 0, 0, 2, 'o', 'k', 9));
}

// Two of the four slots are free, so this write needs no growth. The copy must be triggered by the
// write itself, not just by a lack of room.
TEST(LumoBufferView, WriteThatFitsStillLeavesExternalBytesAlone) {
    const uint8_t external[] = {1, 2, 3, 4};
    LumoBuffer b = LumoBuffer::view(external, 4, 2, 0, 0);
    b.writeShort(0x0909);
    EXPECT_EQ(b.capacity(), 4);
    EXPECT_THAT(b.toByteArray(), ElementsAre(1, 2, 9, 9));
    EXPECT_THAT(external, ElementsAre(1, 2, 3, 4));
}

// Even a full view cannot hand over its array, because the memory belongs to the caller.
TEST(LumoBufferView, TakeAllOfAViewCopies) {
    Bytes external = sequence(60);
    LumoBuffer b = LumoBuffer::view(external.data(), 60);
    Bytes taken = b.takeAll();
    EXPECT_EQ(taken, external);
    EXPECT_NE(taken.data(), external.data());
}

// Results are offsets from the read index, not array slots: the first 0 is in slot 3 but is
// reported as 1. A negative start is treated as 0, and a start equal to the number of readable
// bytes finds nothing.
TEST(LumoBufferIndexOf, CountsFromTheFirstReadableByte) {
    LumoBuffer ring = ringOfFourAtIndexTwo();
    ring.write(Bytes{7, 0, 7, 0});
    EXPECT_EQ(ring.indexOf(0, 0), 1);
    EXPECT_EQ(ring.indexOf(0, 2), 3);
    EXPECT_EQ(ring.indexOf(7, -5), 0);
    EXPECT_EQ(ring.indexOf(7, 4), -1);
    EXPECT_EQ(ring.indexOf(8, 0), -1);
}

TEST(LumoBufferShortArray, ReadsEachValue) {
    LumoBuffer b = LumoBuffer::wrap({0xff, 0xff, 0x01, 0x00, 0x7f, 0xff});
    EXPECT_THAT(b.readShortArray(3), ElementsAre(-1, 256, 32767));
}

// Entries already in the map stay unless a key read replaces them, and the last of two equal keys
// wins. In the second part the pair a, b is complete but c has no value; the map must stay empty,
// so pairs may reach it only after all have been read.
TEST(LumoBufferStringMap, LaterKeyReplacesEarlierAndFailureLeavesMapAlone) {
    LumoBuffer b;
    b.writeInt(3);
    for (const char16_t* s : {u"k", u"one", u"j", u"two", u"k", u"three"}) b.writeString(s);
    std::map<Text, Text> m{{u"old", u"kept"}};
    b.readStringMap(m);
    EXPECT_EQ(m, (std::map<Text, Text>{{u"old", u"kept"}, {u"k", u"three"}, {u"j", u"two"}}));

    LumoBuffer cut;
    cut.writeInt(2);
    cut.writeString(u"a");
    cut.writeString(u"b");
    cut.writeString(u"c");
    std::map<Text, Text> untouched;
    EXPECT_THROW(cut.readStringMap(untouched), BufferUnderflow);
    EXPECT_TRUE(untouched.empty());
}

// The capacities 3 and 10 do not matter, but the position does: the moved buffer shows the same
// three bytes at position 1 and is unequal.
TEST(LumoBufferValue, EqualityNeedsSameBytesAndPosition) {
    LumoBuffer a = LumoBuffer::wrap({1, 2, 3});
    LumoBuffer b(10);
    b.write(Bytes{1, 2, 3});
    EXPECT_EQ(a, b);
    LumoBuffer moved = LumoBuffer::wrap({9, 1, 2, 3});
    moved.read();
    EXPECT_FALSE(a == moved);
    LumoBuffer other = LumoBuffer::wrap({1, 2, 4});
    EXPECT_FALSE(a == other);
}

// Starts from 4242 and, for each byte, multiplies by 17 and adds the signed value. For 1 and 0x80
// that is 72115 * 17 - 128 = 1225827; an unsigned 128 would give a different hash.
TEST(LumoBufferValue, HashFollowsSignedBytes) {
    LumoBuffer empty(0);
    EXPECT_EQ(empty.hashCode(), 4242);
    LumoBuffer b = LumoBuffer::wrap({1, 0x80});
    EXPECT_EQ(b.hashCode(), (4242 * 17 + 1) * 17 - 128);
}

// Each byte is widened with its sign to 32 bits and printed without leading zeros, so 0x80 becomes
// ffffff80. The ring prints slots 2 and 3 as one group and slot 0 as the next.
TEST(LumoBufferValue, TextShowsSignedHexAndWrapAsTwoGroups) {
    EXPECT_EQ(str(LumoBuffer(0).text()), "{}");
    EXPECT_EQ(str(LumoBuffer::wrap({0x00, 0x0a, 0x7f, 0x80, 0xff}).text()), "{0,a,7f,ffffff80,ffffffff}");
    LumoBuffer ring = ringOfFourAtIndexTwo();
    ring.write(Bytes{1, 2, 3});
    EXPECT_EQ(str(ring.text()), "{1,2}{3}");
}

TEST(LumoBufferValue, TextStopsAfter8192Bytes) {
    LumoBuffer b = LumoBuffer::wrap(Bytes(9000, 1));
    // 8192 one-digit bytes, 8191 commas and 2 braces make 16385 characters, so no mark is added
    // for the bytes left out.
    EXPECT_EQ(b.text().size(), 2u * 8192 + 1);
}

// The end of the stream has to be noticed without enlarging the full buffer just to try another
// read. The limit is the largest int32_t, so it never stops the fill here.
TEST(LumoBufferFill, BufferSizedForTheStreamNeverGrows) {
    ScriptedStream stream(sequence(300), true);
    LumoBuffer b(300);
    EXPECT_EQ(b.fillFrom(stream, 2147483647, true), 300);
    EXPECT_EQ(b.capacity(), 300);
    EXPECT_EQ(b.toByteArray(), sequence(300));
}

// The stream always reports 0 available and gives at most 1000 bytes a call. A blocking fill must
// ignore that report, accept short reads and go on until the stream returns -1.
TEST(LumoBufferFill, StreamThatReportsNothingIsReadToItsEndWhenBlocking) {
    ScriptedStream stream(sequence(10000), false, 1000);
    LumoBuffer b(16);
    EXPECT_EQ(b.fillFrom(stream, 2147483647, true), 10000);
    EXPECT_EQ(b.toByteArray(), sequence(10000));
}

// The silent stream does hold 10 bytes, but a non-blocking fill must trust its report of 0 and
// read nothing. The second stream needs at least four reads of up to 3 bytes, so a short read must
// not end the fill.
TEST(LumoBufferFill, NonBlockingStopsWhenNothingIsAvailable) {
    ScriptedStream silent(sequence(10), false);
    LumoBuffer b(16);
    EXPECT_EQ(b.fillFrom(silent, 100, false), 0);
    ScriptedStream ready(sequence(10), true, 3);
    EXPECT_EQ(b.fillFrom(ready, 100, false), 10);
    EXPECT_EQ(b.toByteArray(), sequence(10));
}

TEST(LumoBufferFill, StopsAtMaxAndCountsTheProbeByte) {
    ScriptedStream stream(sequence(100), false);
    LumoBuffer full(4);
    full.writeInt(0);
    // The full buffer is probed with a single byte first; that byte counts.
    EXPECT_EQ(full.fillFrom(stream, 25, true), 25);
    // The 4 bytes of the int plus the 25 read, the probe byte included, make 29.
    EXPECT_EQ(full.available(), 29);
    EXPECT_EQ(stream.left(), 75);
    const Bytes all = full.toByteArray();
    const Bytes source = sequence(100);
    EXPECT_EQ(Bytes(all.begin() + 4, all.end()), Bytes(source.begin(), source.begin() + 25));
    // A limit of 0 yields 0 even though the stream still holds 75 bytes.
    EXPECT_EQ(full.fillFrom(stream, 0, true), 0);
}

// The bytes go to slots 2, 3 and 0. Using the free space at the front avoids growth, so the
// capacity stays 4.
TEST(LumoBufferFill, FillsAroundTheEndOfTheArray) {
    ScriptedStream stream({1, 2, 3}, true);
    LumoBuffer ring = ringOfFourAtIndexTwo();
    EXPECT_EQ(ring.fillFrom(stream, 10, true), 3);
    EXPECT_EQ(ring.capacity(), 4);
    EXPECT_TRUE(ring.isWrapped());
    EXPECT_THAT(ring.toByteArray(), ElementsAre(1, 2, 3));
}

// The view uses 1 of 4 slots, so there is room for both bytes; without a copy first, the fill
// would overwrite the caller's second and third bytes.
TEST(LumoBufferFill, ViewIsCopiedBeforeFilling) {
    const uint8_t external[] = {1, 2, 3, 4};
    LumoBuffer b = LumoBuffer::view(external, 4, 1, 0, 0);
    ScriptedStream stream({9, 9}, true);
    EXPECT_EQ(b.fillFrom(stream, 10, true), 2);
    EXPECT_THAT(b.toByteArray(), ElementsAre(1, 9, 9));
    EXPECT_THAT(external, ElementsAre(1, 2, 3, 4));
}

}  // namespace
}  // namespace kelvane
