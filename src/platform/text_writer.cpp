/*
 * Buffers log text as UTF-8 in front of a stream, and forwards console output without letting I/O
 * failures out. In TextFileWriter, text is converted first and then takes the same path as raw
 * bytes, which keeps their order by sending what is buffered before anything that does not fit.
 * used_ counts the waiting bytes and is zeroed before they are sent, so a failed send loses them
 * instead of repeating them. StandardPrinter has no buffer of its own.
 */
#include "platform/text_writer.h"

#include <cstring>

#include "core/failure.h"

namespace kelvane::platform {

std::vector<uint8_t> utf8Units(TextView text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size());
    appendUtf8Units(text, bytes);
    return bytes;
}

TextFileWriter::TextFileWriter(std::unique_ptr<OutputStream> output) : output_(std::move(output)) {}

TextFileWriter::~TextFileWriter() {
    try {
        close();
    } catch (...) {
        // Nothing can be reported from a destructor; the stream has closed its handle.
    }
}

void TextFileWriter::requireOpen() const {
    if (!output_) throw IoFailure(Text(u"Writer closed"));
}

void TextFileWriter::write(TextView text) {
    requireOpen();
    std::vector<uint8_t> bytes = utf8Units(text);
    write(bytes.data(), bytes.size());
}

void TextFileWriter::write(const uint8_t* bytes, size_t count) {
    requireOpen();
    if (count == 0) return;
    // With 8000 bytes waiting, 100 more still fit; 200 do not, so the 8000 are sent and the 200
    // start the buffer afresh. used_ stays within kBufferSize, so the subtraction cannot wrap.
    if (used_ > 0 && count <= kBufferSize - used_) {
        std::memcpy(buffer_.data() + used_, bytes, count);
        used_ += count;
        return;
    }
    if (used_ > 0) {
        // Forget the bytes before writing them: a failed write must not send them twice.
        size_t pending = used_;
        used_ = 0;
        output_->write(buffer_.data(), 0, static_cast<int32_t>(pending));
    }
    if (count <= kBufferSize) {
        // The buffer is allocated by the first small write, and again after a large write has
        // given it back.
        if (buffer_.empty()) buffer_.resize(kBufferSize);
        std::memcpy(buffer_.data(), bytes, count);
        used_ = count;
    } else {
        // Nothing is waiting at this point, so the buffer's memory can be freed before the bytes
        // go straight to the stream.
        buffer_.clear();
        buffer_.shrink_to_fit();
        output_->write(bytes, 0, static_cast<int32_t>(count));
    }
}

void TextFileWriter::flush() {
    requireOpen();
    if (used_ > 0) {
        size_t pending = used_;
        used_ = 0;
        output_->write(buffer_.data(), 0, static_cast<int32_t>(pending));
    }
    output_->flush();
}

void TextFileWriter::close() {
    if (!output_) return;
    std::unique_ptr<OutputStream> output;
    try {
        flush();
    } catch (...) {
        // Moving the stream out first marks the writer closed even if the stream's close() raises,
        // so a later close() does nothing. Should that happen here, the new failure replaces the
        // one from flush().
        output = std::move(output_);
        output->close();
        throw;
    }
    output = std::move(output_);
    output->close();
}

StandardPrinter::StandardPrinter(std::shared_ptr<OutputStream> stream) : stream_(std::move(stream)) {}

// The stream is shared, so this closes it for its other holders too.
void StandardPrinter::close() {
    try {
        stream_->close();
    } catch (const IoFailure&) {
    }
}

void StandardPrinter::flush() {
    try {
        stream_->flush();
    } catch (const IoFailure&) {
    }
}

void StandardPrinter::print(const std::optional<Text>& text) {
    try {
        stream_->print(text ? TextView(*text) : TextView(u"null"));
    } catch (const IoFailure&) {
    }
}

void StandardPrinter::println(const std::optional<Text>& text) {
    try {
        // Text and line end go out in a single print call; when it fails, the flush is skipped.
        stream_->print((text ? *text : Text(u"null")) + u"\r\n");
        stream_->flush();
    } catch (const IoFailure&) {
    }
}

void StandardPrinter::write(const uint8_t* bytes, int32_t offset, int32_t count) {
    try {
        stream_->write(bytes, offset, count);
    } catch (const IoFailure&) {
    }
}

}  // namespace kelvane::platform
