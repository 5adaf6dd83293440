// LumoBuffer against a plain byte vector: appending and reading big-endian integers, and
// reading length-prefixed strings of ASCII and of non-ASCII text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "data/buffer.h"

namespace kelvane {
namespace {

// Each pair of benchmarks does the same work once with LumoBuffer and once by hand on a byte
// vector, so their byte rates compare directly. The append loops build a new container in every
// pass, while the read loops decode bytes prepared before timing starts. Both string benchmarks go
// through readStrings and differ only in the text they hand it. Results are passed to
// DoNotOptimize so that the compiler cannot drop the work that made them.
constexpr int kInts = 4096;

void BM_LumoBufferAppendInts(benchmark::State& state) {
    for (auto _ : state) {
        LumoBuffer buffer;
        for (int i = 0; i < kInts; ++i) buffer.writeInt(i);
        benchmark::DoNotOptimize(buffer.available());
    }
    // One pass handles 4096 * 4 = 16384 bytes; the integer benchmarks must all count alike or
    // their rates stop being comparable.
    state.SetBytesProcessed(state.iterations() * kInts * 4);
}
BENCHMARK(BM_LumoBufferAppendInts);

void BM_VectorAppendInts(benchmark::State& state) {
    for (auto _ : state) {
        // Starts empty with no reserve, so the cost of growing is part of the figure.
        std::vector<uint8_t> bytes;
        for (int i = 0; i < kInts; ++i) {
            // Unsigned, so the shifts bring in zeros: 258 is stored as 0, 0, 1, 2.
            auto v = static_cast<uint32_t>(i);
            bytes.push_back(static_cast<uint8_t>(v >> 24));
            bytes.push_back(static_cast<uint8_t>(v >> 16));
            bytes.push_back(static_cast<uint8_t>(v >> 8));
            bytes.push_back(static_cast<uint8_t>(v));
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * kInts * 4);
}
BENCHMARK(BM_VectorAppendInts);

void BM_LumoBufferReadInts(benchmark::State& state) {
    LumoBuffer source;
    for (int i = 0; i < kInts; ++i) source.writeInt(i);
    const std::vector<uint8_t> bytes = source.toByteArray();
    for (auto _ : state) {
        // Made anew in each pass, because the 4096 reads below use up the whole array.
        LumoBuffer buffer = LumoBuffer::view(bytes.data(), static_cast<int32_t>(bytes.size()));
        int64_t sum = 0;
        for (int i = 0; i < kInts; ++i) sum += buffer.readInt();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kInts * 4);
}
BENCHMARK(BM_LumoBufferReadInts);

void BM_VectorReadInts(benchmark::State& state) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kInts; ++i)
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(i >> shift));
    for (auto _ : state) {
        int64_t sum = 0;
        // Testing at + 4 keeps the four indexes within the vector; the bytes 0, 0, 1, 2 give 256 +
        // 2 = 258.
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4)
            sum += static_cast<int32_t>((uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                                        (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kInts * 4);
}
BENCHMARK(BM_VectorReadInts);

// Reads 256 length-prefixed strings of 64 characters each.
void readStrings(benchmark::State& state, const Text& text) {
    LumoBuffer source;
    for (int i = 0; i < 256; ++i) source.writeString(text);
    const std::vector<uint8_t> bytes = source.toByteArray();
    for (auto _ : state) {
        LumoBuffer buffer = LumoBuffer::view(bytes.data(), static_cast<int32_t>(bytes.size()));
        size_t total = 0;
        for (int i = 0; i < 256; ++i) total += buffer.readLengthString().size();
        benchmark::DoNotOptimize(total);
    }
    // Counts the encoded size, length prefixes included, not the characters.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_ReadStringAscii(benchmark::State& state) {
    readStrings(state, Text(64, u'a'));
}
BENCHMARK(BM_ReadStringAscii);

void BM_ReadStringUtf8(benchmark::State& state) {
    Text text;
    // Four characters 16 times make 64, as in the ASCII case; UTF-8 needs 1 + 2 + 3 + 2 = 8 bytes
    // for each four.
    for (int i = 0; i < 16; ++i) text += u"K\u00f6\u20ac\u00e9";
    readStrings(state, text);
}
BENCHMARK(BM_ReadStringUtf8);

}  // namespace
}  // namespace kelvane
