// The compressed form of the file package, embedded as RCDATA 10701 instead of the stored
// package (RCDATA 10700): the stored package's bytes, unchanged, as one .xz stream. The
// installer decodes it while it writes the files, a slice at a time, so the package is
// never whole in memory; its checksum is checked before the extraction counts as done.
//
// Layout: one .xz stream as XZ Utils and Python's lzma module write it (the .xz file
// format 1.0.4), and nothing after it (no stream padding, no second stream):
//
//   12 bytes   stream header: FD 37 7A 58 5A 00, stream flags 00 01 (check: CRC32),
//              CRC32 of the flags
//   blocks     each: block header (filters: x86 BCJ, then LZMA2 with a dictionary of at
//              most 8 MiB; or LZMA2 alone), compressed data, padding to 4 bytes, CRC32
//              of the block's uncompressed bytes; no match reaches further back than
//              7 MiB (kPackageWindow), whatever the dictionary the header names
//   index      every block's unpadded and uncompressed size, CRC32
//   12 bytes   stream footer: CRC32, backward size, stream flags, "YZ"
//
// Decoded, the blocks give the stored package of data/package.h byte for byte. A stream
// without a check (flags 00 00) or with another check than CRC32 is refused, and so is a
// dictionary over 8 MiB. The decoder holds the last 7 MiB only (its memory): a match
// further back is damaged data. tools/make_package.py --compress writes this form (its
// encoder is told 7 MiB; LZMA2 names that as 8 MiB). The decoder is the Linux kernel's (third_party/xz-embedded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "data/package.h"

struct xz_dec;

namespace kelvane {

// The resource id of the compressed package (the stored one is 10700).
inline constexpr int kCompressedPackageResource = 10701;
// The largest LZMA2 dictionary the header of a block may name.
inline constexpr uint32_t kMaxPackageDictionary = 8u << 20;
// How far back a match may reach: the decoder holds a dictionary of this size (or of the
// header's, when that is smaller). On the installer benchmark's payloads 7 MiB against
// 8 MiB costs 0.04 % (11 MB) and 0.2 % (70 MB) of the compressed size and saves 1 MiB of
// the installer's memory.
inline constexpr uint32_t kPackageWindow = 7u << 20;

// Where the compressed bytes come from, front to back.
class CompressedInput {
public:
    virtual ~CompressedInput() = default;
    // Copies up to `max` of the next bytes into `out` and returns how many: 0 only at the
    // end. Raises an IoFailure when they cannot be read.
    virtual size_t read(uint8_t* out, size_t max) = 0;
    // Starts again at the first byte.
    virtual void rewind() = 0;
};

// Compressed bytes in memory (they must outlive the input).
class MemoryCompressedInput final : public CompressedInput {
public:
    explicit MemoryCompressedInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t read(uint8_t* out, size_t max) override;
    void rewind() override { at_ = 0; }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

// The stored package's bytes, decoded from a compressed package in order.
class PackageDecoder {
public:
    // `window`: see kPackageWindow; a header may name up to the next size LZMA2 can
    // name (kMaxPackageDictionary for kPackageWindow).
    explicit PackageDecoder(CompressedInput& input, uint32_t window = kPackageWindow);
    ~PackageDecoder();
    PackageDecoder(const PackageDecoder&) = delete;
    PackageDecoder& operator=(const PackageDecoder&) = delete;

    // Decodes up to `max` of the next bytes into `out` and returns how many; 0 only at the
    // end, once the whole stream has been checked (then the dictionary and the input's
    // slice are freed: restart() makes them again). Raises BufferUnderflow when the stream
    // ends early, FormatError when it is damaged (a checksum that does not match, data
    // that cannot be decoded, bytes after the stream), is no .xz stream, has no CRC32
    // check or needs a larger dictionary; the input's IoFailure passes on.
    size_t read(uint8_t* out, size_t max);
    // The count of bytes decoded so far.
    uint64_t position() const { return position_; }
    // Starts again at the first byte of the stream.
    void restart();

private:
    bool refill();
    // Makes the decoder (its dictionary comes with the stream's first block) and the
    // input's slice; release() frees both.
    void start();
    void release();

    CompressedInput& input_;
    struct xz_dec* decoder_;
    uint32_t window_;
    std::vector<uint8_t> in_;
    size_t inAt_ = 0;
    size_t inEnd_ = 0;
    uint64_t compressedRead_ = 0;
    uint64_t position_ = 0;
    bool inputEnded_ = false;
    bool ended_ = false;
};

// A compressed package read entry by entry (see PackageReader): each entry's data is
// decoded straight into its file in slices of 64 KiB. A retry after a write that failed
// half-way decodes the stream again from its start up to the entry's data. A name longer
// than 32 KiB raises FormatError (no file name is that long).
class CompressedPackageReader final : public PackageReader {
public:
    explicit CompressedPackageReader(std::unique_ptr<CompressedInput> input, uint32_t window = kPackageWindow);
    CompressedPackageReader(const CompressedPackageReader&) = delete;
    CompressedPackageReader& operator=(const CompressedPackageReader&) = delete;

    bool atEnd() override;
    PackageEntryHeader readHeader() override;
    void writeData(const platform::FilePath& path, PackageFileSystem& files) override;
    void skipData() override;

private:
    bool fill();
    void readExactly(uint8_t* out, size_t size, const Text& what);
    uint64_t position() const { return decoder_.position() - (end_ - at_); }
    void seekTo(uint64_t offset);

    std::unique_ptr<CompressedInput> input_;
    PackageDecoder decoder_;
    std::vector<uint8_t> slice_;
    size_t at_ = 0;
    size_t end_ = 0;
    PackageEntryHeader header_;
    uint64_t dataStart_ = 0;
};

}  // namespace kelvane
