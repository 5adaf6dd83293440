/*
 * Checks reading bytes from memory, the buffered TextFileWriter and the StandardPrinter. The
 * writer and printer tests send their output to a RecordingOutput, which notes each write, flush
 * and close and can be made to fail. The writer holds bytes back until a flush, a close, its
 * destruction or a lack of room, so the number and size of the recorded writes show when the
 * buffer was emptied. The printer passes its text on at once.
 */
#include <gtest/gtest.h>

#include "core/failure.h"
#include "platform/memory_input.h"
#include "platform/text_writer.h"

namespace kelvane::platform {
namespace {

// Records every write call; can be told to fail with an I/O or another failure.
struct RecordingOutput : OutputStream {
    // Kept apart from the stream and shared with the test, because the writer owns the stream and
    // destroys it; the record must still be readable after that.
    struct Log {
        std::vector<std::vector<uint8_t>> writes;
        int flushes = 0;
        int closes = 0;
    };
    explicit RecordingOutput(std::shared_ptr<Log> log) : log(std::move(log)) {}
    using OutputStream::write;
    // Each successful call becomes one entry, so tests can see how bytes were grouped. The failure
    // checks come first, so a failed write leaves no entry, and failIo wins when both flags are
    // set.
    void write(const uint8_t* array, int32_t offset, int32_t count) override {
        if (failIo) throw IoFailure(Text(u"gone"));
        if (failOther) throw RuntimeFailure(Text(u"broken"));
        log->writes.emplace_back(array + offset, array + offset + count);
    }
    void flush() override { ++log->flushes; }
    void close() override { ++log->closes; }
    std::shared_ptr<Log> log;
    bool failIo = false;
    bool failOther = false;
};

std::vector<uint8_t> bytes(size_t n, uint8_t value) {
    return std::vector<uint8_t>(n, value);
}

TEST(MemoryInputReading, ReturnsBytesThenEnd) {
    MemoryInput in({1, 2, 0xFF, 4});
    EXPECT_EQ(in.available(), 4);
    EXPECT_EQ(in.read(), 1);
    uint8_t buf[8] = {};
    // Three bytes are left after the single read, so fewer than asked for are returned, and they
    // land from index 2 on.
    EXPECT_EQ(in.read(buf, 2, 8), 3);
    EXPECT_EQ(buf[2], 2);
    EXPECT_EQ(buf[3], 0xFF);
    EXPECT_EQ(in.available(), 0);
    EXPECT_EQ(in.read(), -1);
    EXPECT_EQ(in.read(buf, 0, 4), -1);
    MemoryInput empty({});
    // An input at its end answers -1 even when zero bytes are asked for, not 0.
    EXPECT_EQ(empty.read(buf, 0, 0), -1);
}

TEST(MemoryInputReading, AViewReadsTheCallersBytesInPlace) {
    const uint8_t held[] = {7, 8, 9};
    // The view covers two of the three bytes and does not own them, so the array has to outlive
    // the input.
    MemoryInput in(held, 2);
    EXPECT_EQ(in.available(), 2);
    uint8_t buf[4] = {};
    EXPECT_EQ(in.read(buf, 1, 4), 2);
    EXPECT_EQ(buf[1], 7);
    EXPECT_EQ(buf[2], 8);
    EXPECT_EQ(buf[3], 0) << "nothing past the view";
    EXPECT_EQ(in.read(), -1);
    // A fresh input with bytes left, so the exceptions cannot be confused with reaching the end.
    MemoryInput bad(held, 3);
    EXPECT_THROW(bad.read(nullptr, 0, 1), RangeFailure);
    EXPECT_THROW(bad.read(buf, -1, 1), RangeFailure);
}

TEST(TextFileWriterBuffering, SmallWritesWaitForFlush) {
    auto log = std::make_shared<RecordingOutput::Log>();
    TextFileWriter w(std::make_unique<RecordingOutput>(log));
    auto a = bytes(100, 'a');
    w.write(a.data(), a.size());
    w.write(a.data(), a.size());
    EXPECT_TRUE(log->writes.empty());
    // Both pieces go out as one write of 200 bytes, and the flush is then passed on to the stream.
    w.flush();
    ASSERT_EQ(log->writes.size(), 1u);
    EXPECT_EQ(log->writes[0].size(), 200u);
    EXPECT_EQ(log->flushes, 1);
}

TEST(TextFileWriterBuffering, LargeWriteGoesStraightThroughAfterBufferedBytes) {
    auto log = std::make_shared<RecordingOutput::Log>();
    TextFileWriter w(std::make_unique<RecordingOutput>(log));
    auto small = bytes(10, 's');
    auto big = bytes(9000, 'b');
    w.write(small.data(), small.size());
    // These 9000 bytes are more than the buffer can hold, so they skip it. The ten waiting bytes
    // must be sent first or the output would be out of order.
    w.write(big.data(), big.size());
    ASSERT_EQ(log->writes.size(), 2u);
    EXPECT_EQ(log->writes[0], small);
    EXPECT_EQ(log->writes[1], big);
    EXPECT_EQ(w.buffered(), 0u);
}

TEST(TextFileWriterBuffering, WriteThatDoesNotFitSendsTheBufferFirst) {
    auto log = std::make_shared<RecordingOutput::Log>();
    TextFileWriter w(std::make_unique<RecordingOutput>(log));
    auto first = bytes(8000, '1');
    auto second = bytes(200, '2');
    w.write(first.data(), first.size());
    // 8000 and 200 bytes together exceed the buffer. The first block is sent alone and the second
    // is buffered whole, not split to fill the remaining room.
    w.write(second.data(), second.size());
    ASSERT_EQ(log->writes.size(), 1u);
    EXPECT_EQ(log->writes[0], first);
    EXPECT_EQ(w.buffered(), 200u);
    // Exactly filling the buffer still buffers.
    auto fill = bytes(TextFileWriter::kBufferSize - 200, '3');
    w.write(fill.data(), fill.size());
    EXPECT_EQ(log->writes.size(), 1u);
    EXPECT_EQ(w.buffered(), TextFileWriter::kBufferSize);
}

TEST(TextFileWriterBuffering, TextIsWrittenAsUtf8Units) {
    auto log = std::make_shared<RecordingOutput::Log>();
    TextFileWriter w(std::make_unique<RecordingOutput>(log));
    // A surrogate pair is encoded unit by unit (three bytes each).
    w.write(Text(u"A\u00E9\u4E2D\U0001F600"));
    w.flush();
    ASSERT_EQ(log->writes.size(), 1u);
    // The last character is the pair D83D DE00, which gives ED A0 BD and ED B8 80. Standard UTF-8
    // would use the four bytes F0 9F 98 80 instead.
    const std::vector<uint8_t> expected = {'A', 0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80};
    EXPECT_EQ(log->writes[0], expected);
}

TEST(TextFileWriterClosing, ClosedWriterRefusesAndDropFlushes) {
    auto log = std::make_shared<RecordingOutput::Log>();
    {
        TextFileWriter w(std::make_unique<RecordingOutput>(log));
        w.write(Text(u"kept"));
        // Closing sends the buffered text before it closes the stream, hence one write and one
        // close.
        w.close();
        EXPECT_EQ(log->closes, 1);
        ASSERT_EQ(log->writes.size(), 1u);
        try {
            w.write(Text(u"x"));
            FAIL() << "no failure";
        } catch (const IoFailure& f) {
            EXPECT_EQ(f.message(), Text(u"Writer closed"));
        }
        EXPECT_THROW(w.flush(), IoFailure);
        // Closing again does nothing, unlike write and flush, which throw once the writer is
        // closed.
        EXPECT_NO_THROW(w.close());
        EXPECT_EQ(log->closes, 1);
    }
    auto dropped = std::make_shared<RecordingOutput::Log>();
    {
        // This writer is never closed by hand; leaving the block must both send the pending text
        // and close the stream.
        TextFileWriter w(std::make_unique<RecordingOutput>(dropped));
        w.write(Text(u"pending"));
    }
    ASSERT_EQ(dropped->writes.size(), 1u);
    EXPECT_EQ(dropped->closes, 1);
}

TEST(TextFileWriterClosing, FailedFlushStillClosesTheStream) {
    auto log = std::make_shared<RecordingOutput::Log>();
    auto out = std::make_unique<RecordingOutput>(log);
    // Ownership moves to the writer, but the stream stays at the same address, so the test can
    // still switch failures on through this pointer.
    RecordingOutput* raw = out.get();
    TextFileWriter w(std::move(out));
    w.write(Text(u"abc"));
    // Set only after the write, which merely fills the buffer. The failure therefore appears in
    // the flush inside close, which must still close the stream and then pass the exception on.
    raw->failIo = true;
    EXPECT_THROW(w.close(), IoFailure);
    EXPECT_EQ(log->closes, 1);
    EXPECT_FALSE(w.isOpen());
}

TEST(StandardPrinterForwarding, PrintsNullAndLineEndsAndSwallowsOnlyIoFailures) {
    auto log = std::make_shared<RecordingOutput::Log>();
    auto stream = std::make_shared<RecordingOutput>(log);
    StandardPrinter printer(stream);
    printer.print(std::nullopt);
    printer.println(Text(u"hi"));
    // A missing text is printed as the word null. The line end travels in the same write as its
    // text, so nothing can get between them.
    ASSERT_EQ(log->writes.size(), 2u);
    EXPECT_EQ(log->writes[0], (std::vector<uint8_t>{'n', 'u', 'l', 'l'}));
    EXPECT_EQ(log->writes[1], (std::vector<uint8_t>{'h', 'i', '\r', '\n'}));
    EXPECT_EQ(log->flushes, 1);

    stream->failIo = true;
    EXPECT_NO_THROW(printer.print(Text(u"lost")));
    EXPECT_NO_THROW(printer.println(Text(u"lost")));
    // Has to be cleared first: RecordingOutput checks failIo before failOther, and the printer
    // would swallow that failure and hide the one tested here.
    stream->failIo = false;
    stream->failOther = true;
    EXPECT_THROW(printer.print(Text(u"x")), RuntimeFailure);
}

}  // namespace
}  // namespace kelvane::platform
