// The two outputs of the logger: the console (standard output, and standard error for
// entries of level ERROR and below) and a series of log files that rotate by size and
// are pruned to a fixed number.
//
// Log file names: [logpath\]log_<type>_<program>[_yyyyMMdd_HHmmss_<creation ms>][_<letters>].txt
// for example log_NORMAL_kelvane_20261217_094700_1797500820123_a.txt; the letters count
// the rotations: a..z, aa..zz, aaa...
//
// Both senders serialise their writes with their own re-entrant lock and may log while
// holding it (the nested entry is written at once, on the same thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "log/formatters.h"
#include "log/strings_decoder.h"
#include "log/text_filter.h"
#include "platform/text_writer.h"

namespace kelvane {

// Writes console entries: level (low seven bits) 5 or less to standard error, with
// standard output flushed first and standard error flushed after; everything else to
// standard output without a flush. The printers must outlive the sender.
class ConsoleSender : public LogSender {
public:
    ConsoleSender(platform::StandardPrinter& out, platform::StandardPrinter& err, DecoderLoader loadDecoder = nullptr,
                  bool coded = isCodedBuild());

    void write(const LogEntry& entry) override;
    // Flushes both printers (at process end).
    void flush();

private:
    Monitor lock_;
    platform::StandardPrinter& out_;
    platform::StandardPrinter& err_;
    ConsoleEntryFormatter formatter_;
    std::unique_ptr<LogTextFilter> filter_ = std::make_unique<IdentityTextFilter>();
    DecoderLoader loadDecoder_;
    bool decoderConsidered_;
    Text buffer_;
};

// What the log file sender needs of the file system and the clock; the Windows build
// gives the real ones, tests give their own.
class LogFileSystem {
public:
    virtual ~LogFileSystem() = default;
    // A writer on the file: created afresh (append false) or appended to (created when
    // missing). Raises a failure of the I/O family when the file cannot be opened.
    virtual std::unique_ptr<platform::TextFileWriter> open(const Text& path, bool append) = 0;
    // The names in a directory ("." is the current directory); empty when unreadable.
    virtual std::vector<Text> list(const Text& directory) = 0;
    // Deletes a file; false when it could not.
    virtual bool remove(const Text& path) = 0;
    // The full path of a directory, for messages.
    virtual Text fullPath(const Text& directory) = 0;
    // The system clock, milliseconds since 1970-01-01 UTC.
    virtual int64_t now() = 0;
};

// The "file" node's settings, with their defaults.
struct LogFileSettings {
    bool nodate = false;
    int64_t rotationSize = 536870912;  // characters; 0 or less: never rotate
    int32_t rotationCount = 10;        // files kept; 0 or less: never delete
    std::optional<Text> logPath;       // directory of the log files; none: the current one
};

// The rotation index as letters: 0..25 "a".."z", 26.. "aa".., at most 15 letters.
Text rotationLetters(int32_t index);

// The order of log file names: segments between "_" compared by length first, then by
// code unit; when all compared segments are equal, the shorter rest first. Negative,
// zero or positive like a comparison.
int compareLogFileNames(TextView a, TextView b);

class LogFileSender : public LogSender {
public:
    struct Identity {
        Text typeName;             // "NORMAL"
        Text programName;          // "kelvane"
        int64_t startTime = 0;     // process start, for the date part of the name
        int64_t creationTime = 0;  // the logger's creation time, milliseconds
    };

    // Opens the first file at once (created afresh). A file that cannot be opened is
    // logged ("Could not open file for writing") and the sender goes on without one.
    // `startupEntries` is called after a rotated file has been opened.
    LogFileSender(LogFileSettings settings, Identity identity, LogFileSystem& files,
                  std::function<void()> startupEntries, DecoderLoader loadDecoder = nullptr,
                  bool coded = isCodedBuild());

    // Writes one entry; without an open file (and no open allowed yet) the entry is
    // dropped. A write failure of the I/O family, also one while a full file is closed
    // at rotation, is logged (WARNING 138, "LogFileSnd") after the file has been closed;
    // the next entry opens it again (after a rotation: the next file).
    void write(const LogEntry& entry) override;
    // Writes out buffered text (at process end); I/O failures are swallowed.
    void flush();

    // For tests and diagnostics.
    bool hasFile();
    int32_t rotationIndex();
    int64_t charactersWritten();
    Text currentFileName();

private:
    bool open(bool append);
    void prune(const Text& baseName);
    void closeFile();
    void reportSendFailure(const IoFailure& failure, int64_t written);

    Monitor lock_;
    LogFileSettings settings_;
    Identity identity_;
    LogFileSystem& files_;
    std::function<void()> startupEntries_;
    Text directoryPrefix_;
    FileEntryFormatter formatter_;
    std::unique_ptr<LogTextFilter> filter_ = std::make_unique<IdentityTextFilter>();
    DecoderLoader loadDecoder_;
    bool decoderConsidered_;
    Text buffer_;
    std::unique_ptr<platform::TextFileWriter> writer_;
    Text fileName_;
    int64_t lastOpenAttempt_ = 0;
    int64_t lastFlush_ = 0;
    int32_t rotationIndex_ = 0;
    int64_t charactersWritten_ = 0;
};

}  // namespace kelvane
