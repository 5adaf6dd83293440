// Buffered text output for log files, and the printer that the console log writes
// through. Portable: both work over any OutputStream; files_win.h opens the files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/stream.h"
#include "core/text.h"

namespace kelvane::platform {

// The UTF-8 bytes of a text, each UTF-16 code unit encoded on its own (as
// OutputStream::print writes them).
std::vector<uint8_t> utf8Units(TextView text);

// A text writer with an 8100-byte buffer in front of its output stream: small writes
// are collected, a write that does not fit first sends what is buffered, and a write
// larger than the buffer goes straight through. Not safe for concurrent use.
class TextFileWriter {
public:
    static constexpr size_t kBufferSize = 8100;

    // Takes the stream (a FileOutput in the installer).
    explicit TextFileWriter(std::unique_ptr<OutputStream> output);
#ifdef _WIN32
    // Opens the path text as FileOutput(path, append); FileOpenError when it cannot.
    TextFileWriter(TextView pathText, bool append);
#endif
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;
    // A writer dropped while open flushes and closes (failures swallowed), so that
    // buffered text is not lost silently.
    ~TextFileWriter();

    // IoFailure "Writer closed" after close.
    void write(TextView text);
    void write(const uint8_t* bytes, size_t count);
    // IoFailure "Writer closed" after close; sends the buffer and flushes the stream.
    void flush();
    // Flushes and closes the stream; nothing when already closed.
    void close();
    bool isOpen() const {
        return output_ != nullptr;
    }
    // Bytes waiting in the buffer.
    size_t buffered() const {
        return used_;
    }

private:
    void requireOpen() const;

    std::unique_ptr<OutputStream> output_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
};

// Forwards to its stream and swallows failures of the I/O family (a console or a
// redirected handle that is gone must not stop the program); other failures pass.
class StandardPrinter {
public:
    explicit StandardPrinter(std::shared_ptr<OutputStream> stream);

    void close();
    void flush();
    // An absent text prints "null".
    void print(const std::optional<Text>& text);
    // The text, then "\r\n", then flush.
    void println(const std::optional<Text>& text);
    void write(const uint8_t* bytes, int32_t offset, int32_t count);
    const std::shared_ptr<OutputStream>& stream() const { return stream_; }

private:
    std::shared_ptr<OutputStream> stream_;
};

}  // namespace kelvane::platform
