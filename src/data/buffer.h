// LumoBuffer: the growable ring buffer of bytes under every binary format of the
// installer, with big-endian readers and writers and length-prefixed UTF-8 strings.
//
// Layout of the readable bytes in the backing array (capacity C):
//
//   not wrapped:  [ free | readable ........ | free ]     readIndex + available <= C
//                         ^readIndex          ^writeIndex
//   wrapped:      [ readable | free | readable ....... ]  readIndex + available >  C
//                             ^writeIndex ^readIndex
//
// Strings are a 32-bit big-endian byte length followed by that many UTF-8 bytes.
// A buffer is used by one thread at a time; it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/stream.h"
#include "core/text.h"

namespace kelvane {

namespace platform {
class FilePath;
}

class LumoBuffer {
public:
    static constexpr int32_t kDefaultCapacity = 52;
    // Above this capacity growth logs an ERROR entry but still goes on.
    static constexpr int32_t kErrorCapacity = 0x2000000;

    // An empty buffer of 52 bytes, position 0.
    LumoBuffer();
    // An empty buffer of the given capacity (0 allowed), position 0.
    explicit LumoBuffer(int32_t capacity);

    // Takes the array as the backing array without copying: the whole array is readable.
    static LumoBuffer wrap(std::vector<uint8_t> array);
    // Takes the array as the backing array without copying; `length` bytes from `offset`
    // are readable and `position` starts at `startPosition`. An offset other than 0 that
    // is not below the array length, or a length beyond the array, raises
    // AssertionFailure (and logs "Assertion failed" in group "assert").
    static LumoBuffer wrap(std::vector<uint8_t> array, int32_t length, int32_t offset, int64_t startPosition);

    // A read-only view of external bytes (for example a locked resource): no copy is made,
    // and the bytes must stay valid and unchanged as long as the buffer reads them. Reads
    // work on the view directly; the first write, growth or fillFrom copies the bytes
    // into an array owned by the buffer (copy on write), so the external bytes are never
    // written. Same consistency checks as wrap.
    static LumoBuffer view(const uint8_t* bytes, int32_t size);
    static LumoBuffer view(const uint8_t* bytes, int32_t size, int32_t length, int32_t offset, int64_t startPosition);

    LumoBuffer(const LumoBuffer&) = default;
    LumoBuffer& operator=(const LumoBuffer&) = default;
    LumoBuffer(LumoBuffer&& other) noexcept;
    LumoBuffer& operator=(LumoBuffer&& other) noexcept;

    // ---- Reading. Every read consumes what it returns; a read that needs more bytes
    // than are readable raises BufferUnderflow and consumes nothing.
    int8_t read();
    int32_t readUnsignedByte();
    bool readBoolean();
    int16_t readShort();
    int32_t readInt();
    int64_t readLong();
    std::vector<uint8_t> readBytes(int32_t count);
    // The next `count` bytes decoded as UTF-8 (pure ASCII without conversion).
    Text readString(int32_t count);
    // readString(readInt()); on failure nothing is consumed, not even the length.
    Text readLengthString();
    // `count` values read with readShort; on failure nothing is consumed.
    std::vector<int16_t> readShortArray(int32_t count);
    // A readInt count of key/value pairs, each read with readLengthString, put into `map`
    // (a later equal key replaces the earlier value). On failure nothing is consumed and
    // `map` is unchanged.
    void readStringMap(std::map<Text, Text>& map);
    // The bytes before the first zero byte, decoded as UTF-8; the zero is consumed too.
    // No zero byte: BufferUnderflow "End of buffer".
    Text readZeroTerminatedString();
    // The bytes up to the first CR or LF (all readable bytes when there is none), then
    // one CR if next and then one LF if next: CR LF, LF and CR all end a line.
    Text readLine();
    // Skips min(count, available) bytes and returns how many. A negative count raises
    // AssertionFailure.
    int64_t skip(int64_t count);
    // All readable bytes; the buffer is empty afterwards. An exactly full, unwrapped
    // owned buffer of at least 50 bytes hands over its backing array and takes a fresh
    // 50-byte one.
    std::vector<uint8_t> takeAll();
    // A copy of the readable bytes; nothing is consumed.
    std::vector<uint8_t> toByteArray() const;

    // ---- Inspection.
    int32_t available() const { return available_; }
    bool isEmpty() const { return available_ == 0; }
    int32_t readIndex() const { return readIndex_; }
    int32_t writeIndex() const { return writeIndex_; }
    int64_t position() const { return position_; }
    int32_t capacity() const { return capacity_; }
    // The backing array (capacity() bytes). Readable bytes start at readIndex(); callers
    // that use it directly check isWrapped() first.
    const uint8_t* backingArray() const { return bytes(); }
    // True while the buffer reads external bytes it does not own (see view).
    bool isView() const { return view_ != nullptr; }
    bool isWrapped() const { return static_cast<int64_t>(capacity_) < static_cast<int64_t>(readIndex_) + available_; }
    // Offset from the first readable byte of the first byte equal to `value` at or after
    // offset `from` (negative counts as 0); -1 when there is none.
    int32_t indexOf(uint8_t value, int32_t from) const;

    // ---- Writing. Each write first grows the buffer when the bytes do not fit.
    void writeByte(int32_t value);
    void writeShort(int32_t value);
    void writeInt(int32_t value);
    void writeLong(int64_t value);
    void write(const uint8_t* array, int32_t offset, int32_t length);
    void write(const std::vector<uint8_t>& array);
    // The low byte of each character (for texts below U+0080 only); returns the count.
    int32_t writeAsciiString(TextView text);
    // writeInt of the UTF-8 byte length, then the bytes; returns 4 + the byte length.
    int32_t writeString(TextView text);

    // Makes room for `count` more bytes: the capacity grows by 3/2 steps from at least 2
    // until it exceeds available + count, and the readable bytes move to the start.
    // Logs an ERROR when no growth was needed (and changes nothing) and when the new
    // capacity exceeds 32 MiB (and grows anyway).
    void grow(int32_t count);

    // Appends bytes read from `stream`, at most `max`; see the transfer rules in the
    // implementation. Returns the number of bytes appended.
    int32_t fillFrom(InputStream& stream, int32_t max, bool blocking);

    // Equal when both hold the same readable bytes in order at the same position.
    friend bool operator==(const LumoBuffer& a, const LumoBuffer& b);
    // 4242, then hash * 17 + each readable byte taken as signed (32-bit, wrapping).
    int32_t hashCode() const;
    // "{}" when empty; otherwise the first 8192 readable bytes as lower-case hexadecimal
    // of their signed value (0x80 prints ffffff80), comma-separated inside braces; a
    // wrapped range prints as two brace groups.
    Text text() const;

private:
    const uint8_t* bytes() const { return view_ != nullptr ? view_ : owned_.data(); }
    // The writable backing array; a view is first copied into an owned array.
    uint8_t* writable();
    void ensureRoom(int32_t count);
    void consume(int32_t count);
    void append(uint8_t value) {
        writable()[writeIndex_] = value;
        if (++writeIndex_ == capacity_) writeIndex_ = 0;
        ++available_;
    }
    uint8_t byteAt(int32_t offset) const;
    void copyOut(int32_t offset, int32_t count, uint8_t* to) const;
    Text decode(int32_t count);

    std::vector<uint8_t> owned_;
    const uint8_t* view_ = nullptr;
    int32_t capacity_ = 0;
    int64_t position_ = 0;
    int32_t writeIndex_ = 0;
    int32_t readIndex_ = 0;
    int32_t available_ = 0;
};

#ifdef _WIN32
// Reads a file into a new buffer of capacity max(256, min(max, the bytes available)), at
// most `max` bytes, so that a file larger than `max` costs no more memory than `max`.
// Raises FileOpenError when the file cannot be opened and the I/O failures of reading;
// the file is closed in every case.
LumoBuffer readFileToBuffer(const platform::FilePath& file, int32_t max);
// takeAll of readFileToBuffer.
std::vector<uint8_t> readFileBytes(const platform::FilePath& file, int32_t max);
// The whole file when it holds at most `bound` bytes. A larger file raises IoFailure
// path + ": holds more than " + bound + " bytes" after reading no more than bound + 1
// bytes, so that callers handle it as a file they cannot read.
std::vector<uint8_t> readBoundedFile(const platform::FilePath& file, int32_t bound);
#endif

}  // namespace kelvane
