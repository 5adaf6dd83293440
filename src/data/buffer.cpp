/*
 * Implements a growable ring buffer of bytes with big-endian reads and writes. Unread data starts
 * at readIndex_, runs for available_ bytes and may continue at the start of the array; position_
 * counts the bytes consumed. Reads check available_, copy the bytes out and then move the indexes
 * through consume, while writes make room first and store at writeIndex_. The bytes lie either in
 * owned_ or in memory borrowed through view_, which is copied into owned_ before the first change.
 * Failed reads raise BufferUnderflow, and the compound reads catch it to rewind.
 */
#include "data/buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/assertions.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "support/strings.h"

namespace kelvane {
namespace {

// Both the smallest array takeAll gives away and the size of the array it leaves behind, so a
// smaller buffer is copied instead of being replaced by a larger one.
constexpr int32_t kTakeAllMinimum = 50;
constexpr int32_t kTextFormLimit = 8192;
constexpr int32_t kFillChunkLimit = 0x8000000;
constexpr int32_t kProbeChunk = 4096;

const Text kGroup = LogGroup::Buffer;

// The internal consistency check: logs the failure as an assertion and raises it.
[[noreturn]] void failCheck(Text message) {
    failAssertion(std::move(message));
}

// Running out of data has its own exception type, apart from failed checks, because
// readLengthString and readStringMap catch exactly this type to rewind.
[[noreturn]] void underflow(Text message) {
    throw BufferUnderflow(std::move(message));
}

Text notLargeEnough(int32_t available, const char16_t* operation) {
    return u"LumoBuffer not large enough (" + decimalText(available) + u") for " + operation + u"()";
}

bool allAscii(const uint8_t* bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (bytes[i] >= 0x80) return false;
    return true;
}

Text asciiText(const uint8_t* bytes, int32_t count) {
    Text out;
    out.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = bytes[i];
    return out;
}

// An offset of 0 is accepted even for an empty array; any other offset must lie inside it. Offset
// plus length may pass the end, since the data then wraps: offset 8 and length 5 are valid for 10
// bytes.
void checkWrap(int32_t arrayLength, int32_t length, int32_t offset) {
    if (offset < 0 || (offset != 0 && offset >= arrayLength))
        failCheck(u"Attempt to start LumoBuffer from offset " + decimalText(offset) + u" in " +
                  decimalText(arrayLength) + u"-byte array");
    if (length < 0 || length > arrayLength)
        failCheck(u"Attempt to create " + decimalText(length) + u"-byte LumoBuffer from " + decimalText(arrayLength) +
                  u"-byte array");
}

// Lower-case hexadecimal of the 32-bit pattern, no leading zeros.
void appendHex(Text& out, uint32_t value) {
    static const char16_t digits[] = u"0123456789abcdef";
    char16_t buf[8];
    int pos = 8;
    // The body runs before the test so that 0 still gives one digit. Eight places suffice for 32
    // bits at four bits a digit.
    do {
        buf[--pos] = digits[value & 0xf];
        value >>= 4;
    } while (value != 0);
    out.append(buf + pos, buf + 8);
}

// Bytes are widened as signed values, so 0x7f prints as "7f" but 0x80 prints as "ffffff80".
void appendHexGroup(Text& out, const uint8_t* bytes, int32_t count) {
    std::vector<Text> items(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        appendHex(items[static_cast<size_t>(i)],
                  static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bytes[i]))));
    out += u'{' + join(items, u',') + u'}';
}

}  // namespace

LumoBuffer::LumoBuffer() : LumoBuffer(kDefaultCapacity) {}

// A negative capacity counts as 0; the first write then grows the buffer.
LumoBuffer::LumoBuffer(int32_t capacity)
    : owned_(static_cast<size_t>(std::max<int32_t>(capacity, 0))), capacity_(std::max<int32_t>(capacity, 0)) {}

// Takes over the array or the borrowed pointer together with the indexes that describe it. The
// source is left with capacity 0 and nothing available, so its indexes cannot refer to bytes it
// gave up.
LumoBuffer::LumoBuffer(LumoBuffer&& other) noexcept
    : owned_(std::move(other.owned_)),
      view_(std::exchange(other.view_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      position_(std::exchange(other.position_, 0)),
      writeIndex_(std::exchange(other.writeIndex_, 0)),
      readIndex_(std::exchange(other.readIndex_, 0)),
      available_(std::exchange(other.available_, 0)) {
    other.owned_.clear();
}

LumoBuffer& LumoBuffer::operator=(LumoBuffer&& other) noexcept {
    // Without this test a self-assignment would clear the buffer's own array and indexes.
    if (this != &other) {
        owned_ = std::move(other.owned_);
        other.owned_.clear();
        view_ = std::exchange(other.view_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        position_ = std::exchange(other.position_, 0);
        writeIndex_ = std::exchange(other.writeIndex_, 0);
        readIndex_ = std::exchange(other.readIndex_, 0);
        available_ = std::exchange(other.available_, 0);
    }
    return *this;
}

LumoBuffer LumoBuffer::wrap(std::vector<uint8_t> array) {
    // The length is taken before the array is moved away. An oversized array may give a wrong
    // number here, but the called overload rejects it by its real size before using the length.
    auto length = static_cast<int32_t>(array.size());
    return wrap(std::move(array), length, 0, 0);
}

LumoBuffer LumoBuffer::wrap(std::vector<uint8_t> array, int32_t length, int32_t offset, int64_t startPosition) {
    if (array.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw OutOfMemoryError(u"Overlarge array [" + decimalText(static_cast<int64_t>(array.size())) + u"]");
    auto arrayLength = static_cast<int32_t>(array.size());
    checkWrap(arrayLength, length, offset);
    LumoBuffer buffer(0);
    buffer.owned_ = std::move(array);
    buffer.capacity_ = arrayLength;
    buffer.readIndex_ = offset;
    buffer.available_ = length;
    buffer.position_ = startPosition;
    // The sum is formed in 64 bits and folded back once. With 10 bytes, offset 8 and length 5, the
    // end 13 becomes write index 3. A full buffer ends with equal read and write indexes, just
    // like an empty one, so only available_ tells them apart.
    int64_t end = static_cast<int64_t>(offset) + length;
    buffer.writeIndex_ = static_cast<int32_t>(end >= arrayLength ? end - arrayLength : end);
    return buffer;
}

LumoBuffer LumoBuffer::view(const uint8_t* bytes, int32_t size) {
    return view(bytes, size, size, 0, 0);
}

// Borrows the bytes without copying, so the caller must keep them alive and unchanged until a
// write makes the buffer copy them or the buffer is no longer used.
LumoBuffer LumoBuffer::view(const uint8_t* bytes, int32_t size, int32_t length, int32_t offset, int64_t startPosition) {
    if (size < 0 || (bytes == nullptr && size != 0))
        failCheck(u"Attempt to view " + decimalText(size) + u" bytes at no address");
    checkWrap(size, length, offset);
    LumoBuffer buffer(0);
    // With no bytes to borrow, the buffer is an ordinary empty one backed by owned_.
    buffer.view_ = size == 0 ? nullptr : bytes;
    buffer.capacity_ = size;
    buffer.readIndex_ = offset;
    buffer.available_ = length;
    buffer.position_ = startPosition;
    int64_t end = static_cast<int64_t>(offset) + length;
    buffer.writeIndex_ = static_cast<int32_t>(end >= size ? end - size : end);
    return buffer;
}

// Must be called before any byte is changed, since borrowed memory is read-only. The whole
// capacity is copied, not just the unread part, so the indexes stay valid. Pointers obtained from
// bytes() earlier may no longer refer to the current storage.
uint8_t* LumoBuffer::writable() {
    if (view_ != nullptr) {
        owned_.assign(view_, view_ + capacity_);
        view_ = nullptr;
    }
    return owned_.data();
}

// Requires 0 <= count <= available_, which callers check first. As available_ does not exceed the
// capacity, one subtraction is enough to wrap the index. The bytes stay in the array, which is
// what lets a failed compound read rewind.
void LumoBuffer::consume(int32_t count) {
    int64_t index = static_cast<int64_t>(readIndex_) + count;
    if (index >= capacity_) index -= capacity_;
    readIndex_ = static_cast<int32_t>(index);
    available_ -= count;
    position_ += count;
}

// The offset counts from the read index, not from the start of the array. It is not checked here;
// callers keep it below available_.
uint8_t LumoBuffer::byteAt(int32_t offset) const {
    int64_t index = static_cast<int64_t>(readIndex_) + offset;
    if (index >= capacity_) index -= capacity_;
    return bytes()[index];
}

// Copies without consuming; the caller guarantees that offset + count lies within available_. With
// capacity 10 and read index 8, five bytes from offset 0 come as two from the end and three from
// the start.
void LumoBuffer::copyOut(int32_t offset, int32_t count, uint8_t* to) const {
    if (count <= 0) return;
    if (static_cast<int64_t>(readIndex_) + offset + count <= capacity_) {
        std::memcpy(to, bytes() + readIndex_ + offset, static_cast<size_t>(count));
        return;
    }
    int64_t start = static_cast<int64_t>(readIndex_) + offset;
    // The offset alone can pass the end: read index 8 plus offset 3 in 10 bytes starts at 1, and
    // the copy may then need no second part.
    if (start >= capacity_) start -= capacity_;
    int32_t first = std::min<int32_t>(count, capacity_ - static_cast<int32_t>(start));
    std::memcpy(to, bytes() + start, static_cast<size_t>(first));
    if (first < count) std::memcpy(to + first, bytes(), static_cast<size_t>(count - first));
}

// ---- Reading

int8_t LumoBuffer::read() {
    if (available_ < 1) underflow(u"LumoBuffer empty on read()");
    auto value = static_cast<int8_t>(byteAt(0));
    consume(1);
    return value;
}

int32_t LumoBuffer::readUnsignedByte() {
    // read() gives a signed byte, so the cast turns -1 back into 255.
    return static_cast<uint8_t>(read());
}

bool LumoBuffer::readBoolean() {
    return read() != 0;
}

int16_t LumoBuffer::readShort() {
    if (available_ < 2) underflow(notLargeEnough(available_, u"readShort"));
    uint8_t b[2];
    copyOut(0, 2, b);
    consume(2);
    // The 16-bit pattern is reinterpreted as signed: bytes ff fe give 65534 and then -2.
    return static_cast<int16_t>(static_cast<uint16_t>((b[0] << 8) | b[1]));
}

int32_t LumoBuffer::readInt() {
    if (available_ < 4) underflow(notLargeEnough(available_, u"readInt"));
    uint8_t b[4];
    copyOut(0, 4, b);
    consume(4);
    // Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more does not
    // shift into the sign bit of an int.
    return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

int64_t LumoBuffer::readLong() {
    if (available_ < 8) underflow(notLargeEnough(available_, u"readLong"));
    uint8_t b[8];
    copyOut(0, 8, b);
    consume(8);
    uint64_t value = 0;
    for (uint8_t byte : b) value = (value << 8) | byte;
    return static_cast<int64_t>(value);
}

std::vector<uint8_t> LumoBuffer::readBytes(int32_t count) {
    // Both checks come before the allocation, so a wrong count from the data cannot request more
    // memory than there are unread bytes.
    if (count < 0) underflow(u"LumoBuffer cannot read negative bytes in readBytes(). " + decimalText(count));
    if (count > available_)
        underflow(u"LumoBuffer not large enough for readBytes(). " + decimalText(count) + u" > " +
                  decimalText(available_));
    std::vector<uint8_t> out(static_cast<size_t>(count));
    copyOut(0, count, out.data());
    consume(count);
    return out;
}

// Decodes and consumes count bytes, which the caller has already checked against available_.
// fromBytes needs one contiguous run, so only data that wraps is copied first; pure ASCII is
// widened byte by byte without it.
Text LumoBuffer::decode(int32_t count) {
    if (count == 0) return Text();
    Text out;
    if (static_cast<int64_t>(readIndex_) + count <= capacity_) {
        const uint8_t* start = bytes() + readIndex_;
        out = allAscii(start, count) ? asciiText(start, count)
                                     : fromBytes(bytes(), static_cast<size_t>(readIndex_), static_cast<size_t>(count));
        consume(count);
    } else {
        // readBytes joins the two parts and also consumes them, so this branch must not call
        // consume again.
        std::vector<uint8_t> copy = readBytes(count);
        out = fromBytes(copy.data(), 0, copy.size());
    }
    return out;
}

Text LumoBuffer::readString(int32_t count) {
    if (count < 0) underflow(u"readString in Lumobuffer: " + decimalText(count) + u" < 0");
    if (count > available_)
        underflow(u"readString in Lumobuffer: " + decimalText(count) + u" > " + decimalText(available_));
    return decode(count);
}

// Reads a 4-byte length and then that many bytes, as writeString stores them. If the length is
// negative or the bytes are incomplete, the read state returns to before the length, so the caller
// can try again once more data has been written.
Text LumoBuffer::readLengthString() {
    const int32_t readIndex = readIndex_;
    const int32_t available = available_;
    const int64_t position = position_;
    try {
        int32_t count = readInt();
        return readString(count);
    } catch (const BufferUnderflow&) {
        readIndex_ = readIndex;
        available_ = available;
        position_ = position;
        throw;
    }
}

std::vector<int16_t> LumoBuffer::readShortArray(int32_t count) {
    if (count < 0) underflow(u"LumoBuffer cannot read negative count in readShortArray(). " + decimalText(count));
    // The doubling is done in 64 bits because a count of 0x40000000 would overflow 32. Checking
    // the whole array up front means an underflow consumes nothing.
    if (static_cast<int64_t>(count) * 2 > available_) underflow(notLargeEnough(available_, u"readShort"));
    std::vector<int16_t> out;
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) out.push_back(readShort());
    return out;
}

void LumoBuffer::readStringMap(std::map<Text, Text>& map) {
    const int32_t readIndex = readIndex_;
    const int32_t available = available_;
    const int64_t position = position_;
    // Pairs are collected here and reach the map only after the last one was read, so an underflow
    // leaves the map untouched and the buffer at the count.
    std::vector<std::pair<Text, Text>> pairs;
    try {
        int32_t count = readInt();
        for (int32_t i = 0; i < count; ++i) {
            Text key = readLengthString();
            Text value = readLengthString();
            pairs.emplace_back(std::move(key), std::move(value));
        }
    } catch (const BufferUnderflow&) {
        // readLengthString rewinds only to the start of its own string; this goes back over the
        // count and the pairs already read.
        readIndex_ = readIndex;
        available_ = available;
        position_ = position;
        throw;
    }
    // A key that occurs twice, or is already in the map, ends up with the value read last.
    for (auto& [key, value] : pairs) map.insert_or_assign(std::move(key), std::move(value));
}

Text LumoBuffer::readZeroTerminatedString() {
    // The search runs before anything is consumed, so a missing terminator leaves the buffer as it
    // was. The result of indexOf is relative to the read index and therefore equals the string's
    // length.
    int32_t zero = indexOf(0, 0);
    if (zero < 0) underflow(u"End of buffer");
    Text out = decode(zero);
    consume(1);
    return out;
}

// A line ends at CR, LF, CR LF or the end of the data. An empty buffer gives the same empty text
// as a blank line, so callers must look at what is available to tell them apart.
Text LumoBuffer::readLine() {
    int32_t end = 0;
    while (end < available_) {
        uint8_t b = byteAt(end);
        if (b == 13 || b == 10) break;
        ++end;
    }
    Text out = readString(end);
    // The order matters: testing CR before LF takes CR LF as one line end, while LF CR gives an
    // additional empty line.
    if (available_ > 0 && byteAt(0) == 13) consume(1);
    if (available_ > 0 && byteAt(0) == 10) consume(1);
    return out;
}

int64_t LumoBuffer::skip(int64_t count) {
    if (count < 0) failCheck(u"Cannot skip negative length: " + decimalText(count));
    auto skipped = static_cast<int32_t>(std::min<int64_t>(count, available_));
    consume(skipped);
    return skipped;
}

std::vector<uint8_t> LumoBuffer::takeAll() {
    // The array can be handed over uncopied only if it is owned, completely filled and starts at
    // index 0, because then its contents are exactly the unread bytes.
    if (view_ == nullptr && available_ == capacity_ && readIndex_ == 0 && capacity_ >= kTakeAllMinimum) {
        std::vector<uint8_t> out = std::move(owned_);
        owned_.assign(static_cast<size_t>(kTakeAllMinimum), 0);
        position_ += available_;
        capacity_ = kTakeAllMinimum;
        readIndex_ = 0;
        writeIndex_ = 0;
        available_ = 0;
        return out;
    }
    std::vector<uint8_t> out = toByteArray();
    consume(available_);
    return out;
}

std::vector<uint8_t> LumoBuffer::toByteArray() const {
    std::vector<uint8_t> out(static_cast<size_t>(available_));
    copyOut(0, available_, out.data());
    return out;
}

int32_t LumoBuffer::indexOf(uint8_t value, int32_t from) const {
    if (from < 0) from = 0;
    for (int32_t i = from; i < available_; ++i)
        if (byteAt(i) == value) return i;
    return -1;
}

// ---- Writing

void LumoBuffer::ensureRoom(int32_t count) {
    if (static_cast<int64_t>(capacity_) < static_cast<int64_t>(available_) + count)
        grow(count);
    else
        writable();
}

void LumoBuffer::grow(int32_t count) {
    // Capacity grows by half until it exceeds the need: capacity 10 with 8 unread and 5 more needs
    // 13 and becomes 15. It starts from at least 2, because 0 and 1 would stay the same under * 3
    // / 2 and the loop would not end.
    const int64_t needed = static_cast<int64_t>(available_) + count;
    int64_t newCapacity = std::max<int32_t>(2, capacity_);
    while (newCapacity <= needed) newCapacity = newCapacity * 3 / 2;
    if (newCapacity == capacity_) {
        log(u"Asked for resize lumobuffer, when not needed: " + decimalText(capacity_) + u" " + decimalText(count),
            Level::Error, kGroup);
        return;
    }
    constexpr int64_t kMaxCapacity = std::numeric_limits<int32_t>::max();
    if (newCapacity > kMaxCapacity) {
        // Growth by half may overshoot the int32_t range although the need still fits; the
        // capacity is then capped at the maximum instead of failing.
        if (needed >= kMaxCapacity) throw OutOfMemoryError(u"Overlarge array [" + decimalText(needed) + u"]");
        newCapacity = kMaxCapacity;
    }
    if (newCapacity > kErrorCapacity)
        log(u"Lumobuffer resized to more than error size; needs " + decimalText(capacity_) + u" + " +
                decimalText(count) + u", allocated " + decimalText(newCapacity),
            Level::Error, kGroup);
    std::vector<uint8_t> array(static_cast<size_t>(newCapacity));
    // Must run before owned_ is replaced, as the old array may hold the source. It also
    // straightens wrapped data, which is why the read index restarts at 0 and the write index at
    // available_.
    copyOut(0, available_, array.data());
    owned_ = std::move(array);
    view_ = nullptr;
    capacity_ = static_cast<int32_t>(newCapacity);
    readIndex_ = 0;
    writeIndex_ = available_;
}

void LumoBuffer::writeByte(int32_t value) {
    ensureRoom(1);
    append(static_cast<uint8_t>(value));
}

void LumoBuffer::writeShort(int32_t value) {
    // Only the low 16 bits are stored: 0x12345 is written as 23 45.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    write(bytes, 0, 2);
}

void LumoBuffer::writeInt(int32_t value) {
    auto bits = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                              static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    write(bytes, 0, 4);
}

void LumoBuffer::writeLong(int64_t value) {
    auto bits = static_cast<uint64_t>(value);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    write(bytes, 0, 8);
}

void LumoBuffer::write(const uint8_t* array, int32_t offset, int32_t length) {
    if (offset < 0 || length < 0) throw RangeFailure();
    if (length == 0) return;
    ensureRoom(length);
    // Fetched after ensureRoom, since growing replaces the array.
    uint8_t* data = writable();
    // With capacity 10 and write index 8, five bytes go as two at the end and three at the start,
    // leaving the write index at 3. ensureRoom guarantees that the second part does not reach
    // unread bytes.
    int32_t first = std::min<int32_t>(length, capacity_ - writeIndex_);
    std::memcpy(data + writeIndex_, array + offset, static_cast<size_t>(first));
    if (first < length) std::memcpy(data, array + offset + first, static_cast<size_t>(length - first));
    int64_t index = static_cast<int64_t>(writeIndex_) + length;
    if (index >= capacity_) index -= capacity_;
    writeIndex_ = static_cast<int32_t>(index);
    available_ += length;
}

void LumoBuffer::write(const std::vector<uint8_t>& array) {
    if (array.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw OutOfMemoryError(u"Overlarge array [" + decimalText(static_cast<int64_t>(array.size())) + u"]");
    write(array.data(), 0, static_cast<int32_t>(array.size()));
}

// Writes no length and keeps just the low byte of each character, so text beyond one byte per
// character loses information; writeString calls it only for ASCII.
int32_t LumoBuffer::writeAsciiString(TextView text) {
    auto count = static_cast<int32_t>(text.size());
    ensureRoom(count);
    for (char16_t c : text) append(static_cast<uint8_t>(c));
    return count;
}

// Returns the bytes written, prefix included: "hi" becomes 00 00 00 02 68 69 and gives 6. The
// prefix counts encoded bytes, not characters; for ASCII the two are equal and the encoding step
// is skipped.
int32_t LumoBuffer::writeString(TextView text) {
    bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
    if (ascii) {
        // Room for prefix and text is made together, so the buffer grows at most once and a
        // failure to grow leaves no prefix without its text.
        ensureRoom(4 + static_cast<int32_t>(text.size()));
        writeInt(static_cast<int32_t>(text.size()));
        return 4 + writeAsciiString(text);
    }
    std::vector<uint8_t> encoded = toBytes(text);
    auto count = static_cast<int32_t>(encoded.size());
    ensureRoom(4 + count);
    writeInt(count);
    write(encoded.data(), 0, count);
    return 4 + count;
}

// ---- Stream transfer
//
// Asks the stream how much it can deliver at once and reads that (or as much as fits
// without growing); a blocking transfer that finds nothing available reads on until the
// stream ends. A buffer that is exactly full when the stream first reports nothing
// available is probed with a single-byte read before it grows, so a buffer sized for a
// whole file never grows just to learn that the file has ended.
int32_t LumoBuffer::fillFrom(InputStream& stream, int32_t max, bool blocking) {
    if (max <= 0) return 0;
    int64_t remaining = max;
    int64_t total = 0;
    bool firstProbe = true;
    while (remaining > 0) {
        int64_t avail = stream.available();
        int64_t chunk;
        if (avail > 0) {
            // Free space beyond the reported amount is used too, so the buffer grows only when the
            // reported bytes do not fit.
            chunk = std::max<int64_t>(avail, capacity_ - available_);
        } else {
            if (!blocking) break;
            chunk = capacity_ - available_;
            if (chunk == 0) {
                if (firstProbe) {
                    int32_t b = stream.read();
                    if (b < 0) break;
                    // The probed byte is data and must be kept; storing it grows the full buffer,
                    // and it counts towards the total and the limit.
                    writeByte(b);
                    --remaining;
                    ++total;
                }
                chunk = kProbeChunk;
            }
            firstProbe = false;
        }
        // If the probe used up the limit, this is 0 and both the growth and the inner loop are
        // skipped.
        auto n = static_cast<int32_t>(std::min<int64_t>({chunk, remaining, kFillChunkLimit}));
        if (static_cast<int64_t>(capacity_) < static_cast<int64_t>(available_) + n) grow(n);
        uint8_t* data = writable();
        while (n > 0) {
            // One read can fill only up to the end of the array; the next pass continues at the
            // start once the write index has wrapped.
            int32_t room = std::min<int32_t>(n, capacity_ - writeIndex_);
            int32_t got = stream.read(data, writeIndex_, room);
            // At the end of the stream the bytes already stored stay in the buffer and are
            // reported.
            if (got < 0) return static_cast<int32_t>(total);
            writeIndex_ += got;
            if (writeIndex_ >= capacity_) writeIndex_ -= capacity_;
            available_ += got;
            total += got;
            remaining -= got;
            n -= got;
            avail -= got;
            // Without blocking, reading stops once the announced bytes have arrived, even if n
            // asked for more; the outer loop then asks the stream again.
            if (!blocking && avail <= 0) break;
        }
    }
    return static_cast<int32_t>(total);
}

// ---- Value semantics

bool operator==(const LumoBuffer& a, const LumoBuffer& b) {
    if (a.available_ != b.available_ || a.position_ != b.position_) return false;
    for (int32_t i = 0; i < a.available_; ++i)
        if (a.byteAt(i) != b.byteAt(i)) return false;
    return true;
}

int32_t LumoBuffer::hashCode() const {
    uint32_t hash = 4242;
    // Bytes count as signed and the unsigned arithmetic wraps on overflow: a single ff gives 4242
    // * 17 - 1 = 72113. The position is left out, yet equal buffers still get equal hashes.
    for (int32_t i = 0; i < available_; ++i)
        hash = hash * 17 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byteAt(i))));
    return static_cast<int32_t>(hash);
}

Text LumoBuffer::text() const {
    if (available_ == 0) return u"{}";
    // Shows at most kTextFormLimit bytes and does not mark the cut. Wrapped data appears as two
    // groups, such as {1,2}{3}, so the text reveals where the array ends.
    int32_t count = std::min(available_, kTextFormLimit);
    int32_t first = std::min<int32_t>(count, capacity_ - readIndex_);
    Text out;
    appendHexGroup(out, bytes() + readIndex_, first);
    if (first < count) appendHexGroup(out, bytes(), count - first);
    return out;
}

}  // namespace kelvane
