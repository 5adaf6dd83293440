/*
 * Decodes an .xz stream into package bytes and serves them as entries, holding one 64 KiB slice of
 * input and one of output besides the decoder's own memory. Compressed bytes come from the input
 * into the decoder's slice, and decoded bytes go into the reader's slice, from which headers are
 * parsed and file data is written. Positions count decoded bytes, so an entry's data can be found
 * again by decoding from the start. Callers take entries in the order atEnd(), readHeader(),
 * writeData() if wanted, then skipData(), which leaves the reader at the next header.
 */
#include "data/compressed_package.h"

extern "C" {
#include <xz.h>
}

#include <algorithm>
#include <cstring>

#include "core/failure.h"
#include "support/strings.h"

namespace kelvane {

namespace {

// Compressed bytes read from the input at a time, and package bytes decoded at a time.
constexpr size_t kInputSlice = size_t{64} * 1024;
constexpr size_t kOutputSlice = size_t{64} * 1024;
// No file name comes near this; a longer one is a damaged package, not a name to read.
constexpr uint32_t kMaxNameBytes = uint32_t{32} * 1024;
// The stream header's magic bytes and the stream flags that name the CRC32 check.
constexpr uint8_t kMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t kCrc32Flags[] = {0x00, 0x01};

Text count(uint64_t value) {
    return decimalText(static_cast<int64_t>(value));
}

// Each byte is widened before its shift, because a plain uint8_t would become a signed int and a
// top byte of 0x80 or more would reach the sign bit. The bytes 00 00 01 02 give 258.
uint32_t bigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

}  // namespace

// at_ never passes the size, so the subtraction cannot wrap. At the end n is 0, which callers take
// as the end of the input.
size_t MemoryCompressedInput::read(uint8_t* out, size_t max) {
    const size_t n = std::min(max, bytes_.size() - at_);
    if (n > 0) std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
    return n;
}

// --- PackageDecoder ---------------------------------------------------------------------

PackageDecoder::PackageDecoder(CompressedInput& input, uint32_t window)
    : input_(input), decoder_(nullptr), window_(window) {
    // The CRC32 table must be filled before the decoder runs, since its checksums are computed
    // from it.
    xz_crc32_init();
    start();
}

PackageDecoder::~PackageDecoder() {
    // After release() the pointer is null, which xz_dec_end accepts.
    xz_dec_end(decoder_);
}

void PackageDecoder::start() {
    in_.resize(kInputSlice);
    decoder_ = xz_dec_init(XZ_DYNALLOC, window_);
    if (decoder_ == nullptr) throw OutOfMemoryError(Text(u"Out of memory for the package decoder"));
}

void PackageDecoder::release() {
    xz_dec_end(decoder_);
    decoder_ = nullptr;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(in_);
}

void PackageDecoder::restart() {
    // The decoder is null here once a stream was read to its end, because read() then released it.
    // Otherwise a reset keeps the memory it already has.
    if (decoder_ == nullptr) {
        start();
    } else {
        xz_dec_reset(decoder_);
    }
    input_.rewind();
    // Bytes left in the slice belong to the old place in the input and would be decoded as the
    // stream's start if they stayed.
    inAt_ = inEnd_ = 0;
    compressedRead_ = 0;
    position_ = 0;
    inputEnded_ = false;
    ended_ = false;
}

bool PackageDecoder::refill() {
    // Taken before the count grows, so the header check below runs on the stream's first slice
    // only, and again after a restart.
    const bool first = compressedRead_ == 0;
    inAt_ = 0;
    inEnd_ = input_.read(in_.data(), in_.size());
    compressedRead_ += inEnd_;
    if (inEnd_ == 0) {
        inputEnded_ = true;
        return false;
    }
    // The decoder would accept a stream without a check; a download must carry one.
    if (first && inEnd_ >= sizeof kMagic + sizeof kCrc32Flags && std::memcmp(in_.data(), kMagic, sizeof kMagic) == 0 &&
        std::memcmp(in_.data() + sizeof kMagic, kCrc32Flags, sizeof kCrc32Flags) != 0) {
        throw FormatError(Text(u"The compressed package carries no CRC32 checksum"));
    }
    return true;
}

// Loops until `out` is full or the stream ends, so a count below `max` means the end was reached.
// If the data fills `out` exactly, the end may be noticed only by the next call, which then
// returns 0.
size_t PackageDecoder::read(uint8_t* out, size_t max) {
    if (ended_ || max == 0) return 0;
    xz_buf buffer{};
    buffer.out = out;
    buffer.out_size = max;
    while (buffer.out_pos < buffer.out_size) {
        // Once the input has ended the decoder still runs with an empty slice, as it may hold
        // output that did not fit before.
        if (inAt_ == inEnd_ && !inputEnded_) refill();
        buffer.in = in_.data();
        buffer.in_pos = inAt_;
        buffer.in_size = inEnd_;
        const size_t outBefore = buffer.out_pos;
        const xz_ret result = xz_dec_run(decoder_, &buffer);
        const bool progress = buffer.in_pos != inAt_ || buffer.out_pos != outBefore;
        inAt_ = buffer.in_pos;
        position_ += buffer.out_pos - outBefore;
        switch (result) {
            case XZ_STREAM_END: {
                ended_ = true;
                uint8_t more = 0;
                // The stream may end exactly where the slice does, so one more byte is asked of
                // the input as well.
                if (inAt_ != inEnd_ || input_.read(&more, 1) != 0) {
                    throw FormatError(Text(u"Bytes follow the stream of the compressed package"));
                }
                // The dictionary is no longer needed: the rest of the installation runs
                // without it.
                release();
                return buffer.out_pos;
            }
            case XZ_OK:
                // With room for output and no input to come, a call that moves neither side can
                // never finish the stream.
                if (!progress && inputEnded_) {
                    throw BufferUnderflow(u"The compressed package ends early, after " + count(compressedRead_) +
                                          u" bytes (" + count(position_) + u" bytes decoded)");
                }
                break;
            case XZ_BUF_ERROR:
                if (inputEnded_) {
                    throw BufferUnderflow(u"The compressed package ends early, after " + count(compressedRead_) +
                                          u" bytes (" + count(position_) + u" bytes decoded)");
                }
                throw FormatError(Text(u"The compressed package cannot be decoded"));
            case XZ_MEM_ERROR:
                throw OutOfMemoryError(Text(u"Out of memory for the dictionary of the compressed package"));
            case XZ_MEMLIMIT_ERROR:
                throw FormatError(u"The compressed package needs a dictionary of more than " +
                                  count(kMaxPackageDictionary >> 20) + u" MiB");
            case XZ_FORMAT_ERROR:
                throw FormatError(Text(u"The compressed package is not an .xz stream"));
            case XZ_OPTIONS_ERROR:
                throw FormatError(Text(u"The compressed package uses options that this installer does not decode"));
            case XZ_DATA_ERROR:
            default:
                throw FormatError(u"The compressed package is damaged: its data or a checksum do not match (" +
                                  count(position_) + u" bytes decoded)");
        }
    }
    return buffer.out_pos;
}

// --- CompressedPackageReader ------------------------------------------------------------

CompressedPackageReader::CompressedPackageReader(std::unique_ptr<CompressedInput> input, uint32_t window)
    : input_(std::move(input)), decoder_(*input_, window), slice_(kOutputSlice) {}

// Overwrites the slice, so it may be called only when at_ == end_; unread bytes would be lost.
bool CompressedPackageReader::fill() {
    if (slice_.empty()) slice_.resize(kOutputSlice);
    at_ = 0;
    end_ = decoder_.read(slice_.data(), slice_.size());
    // At the end of the stream the slice goes too (a restart makes it again).
    if (end_ == 0) std::vector<uint8_t>().swap(slice_);
    return end_ > 0;
}

// A size of 0 touches nothing, so an empty name is read without decoding further. A field may span
// two slices: the loop copies the rest of one, then fills the next.
void CompressedPackageReader::readExactly(uint8_t* out, size_t size, const Text& what) {
    while (size > 0) {
        if (at_ == end_ && !fill()) throw BufferUnderflow(u"The package ends inside " + what);
        const size_t n = std::min(size, end_ - at_);
        std::memcpy(out, slice_.data() + at_, n);
        at_ += n;
        out += n;
        size -= n;
    }
}

// The decoder cannot step back, so an earlier offset means decoding from the first byte. Going
// from 70000 to 100 restarts, fills a slice of 65536 bytes (if the package has that many) and sets
// at_ to 100. Going forward decodes and drops the bytes between.
void CompressedPackageReader::seekTo(uint64_t offset) {
    if (offset < position()) {
        decoder_.restart();
        at_ = end_ = 0;
    }
    while (position() < offset) {
        if (at_ == end_ && !fill()) throw BufferUnderflow(u"The package ends inside the data of " + header_.name);
        at_ += static_cast<size_t>(std::min<uint64_t>(end_ - at_, offset - position()));
    }
}

bool CompressedPackageReader::atEnd() {
    // Looking for another byte drives the decoder through the stream's closing checks, so true
    // also means that these passed. When data follows, it stays in the slice for readHeader().
    return at_ == end_ && !fill();
}

PackageEntryHeader CompressedPackageReader::readHeader() {
    const Text what = u"an entry header";
    uint8_t field[8];
    readExactly(field, 4, what);
    const uint32_t nameBytes = bigEndian32(field);
    // Checked before the vector is made, since a damaged length could ask for almost 4 GiB.
    if (nameBytes > kMaxNameBytes) {
        throw FormatError(u"A package entry's name of " + count(nameBytes) + u" bytes is longer than any file name");
    }
    std::vector<uint8_t> name(nameBytes);
    readExactly(name.data(), name.size(), what);
    LumoBuffer nameBuffer = LumoBuffer::view(name.data(), static_cast<int32_t>(name.size()));
    PackageEntryHeader header;
    header.name = nameBuffer.readString(static_cast<int32_t>(nameBytes));
    readExactly(field, 8, what);
    // Eight bytes of FF become -1, which is kNoPackageTime.
    header.time = static_cast<int64_t>((uint64_t{bigEndian32(field)} << 32) | bigEndian32(field + 4));
    readExactly(field, 4, what);
    header.size = bigEndian32(field);
    header_ = header;
    // Both writeData() and skipData() seek from here. With a 5-byte name this is 4 + 5 + 8 + 4 =
    // 21 bytes after the entry's start.
    dataStart_ = position();
    entryBytes_ += header.size;
    return header;
}

void CompressedPackageReader::writeData(const platform::FilePath& path, PackageFileSystem& files) {
    // Does nothing on the first attempt, as readHeader() stopped here. After a write that failed
    // part-way it goes back, so the file gets its data from the first byte again.
    seekTo(dataStart_);
    files.writeFileFrom(path, [&](const ByteSink& write) {
        for (uint32_t left = header_.size; left > 0;) {
            if (at_ == end_ && !fill()) throw BufferUnderflow(u"The package ends inside the data of " + header_.name);
            const size_t n = std::min<size_t>(left, end_ - at_);
            write(slice_.data() + at_, n);
            at_ += n;
            left -= static_cast<uint32_t>(n);
        }
    });
}

void CompressedPackageReader::skipData() {
    // Has nothing to do after a complete write; after a skipped or failed one it decodes the
    // remaining data, because the next header can be reached only through it.
    seekTo(dataStart_ + header_.size);
}

}  // namespace kelvane
