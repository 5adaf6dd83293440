#include "log/senders.h"

#include <algorithm>

#include "core/failure.h"
#include "core/log_groups.h"
#include "support/dates.h"
#include "support/stable_sort.h"

namespace kelvane {
namespace {

// Least time between two attempts to open a file, whether or not the earlier one succeeded.
constexpr int64_t kReopenGuardMillis = 1000;
constexpr int64_t kFlushIntervalMillis = 10;
constexpr size_t kFileBufferCharacters = 65536;
// The added 0x80 is a mark on top of the level; ConsoleSender::write masks it off with 0x7f before
// choosing a stream.
constexpr LogLevel kSendFailedLevel = 0x80 + Level::Warning;

const Text kFileGroup = LogGroup::LogFileSender;
const Text kConsoleGroup = LogGroup::ConsoleSender;

// The next "_"-separated segment of `text` from `at`.
TextView segmentAt(TextView text, size_t at) {
    size_t end = text.find(u'_', at);
    return text.substr(at, (end == TextView::npos ? text.size() : end) - at);
}

}  // namespace

// ---- ConsoleSender

ConsoleSender::ConsoleSender(platform::StandardPrinter& out, platform::StandardPrinter& err, DecoderLoader loadDecoder,
                             bool coded)
    : out_(out), err_(err), loadDecoder_(std::move(loadDecoder)), decoderConsidered_(!coded) {}

void ConsoleSender::write(const LogEntry& entry) {
    MonitorLock lock(lock_);
    if (loadDecoder_) considerDecoder(decoderConsidered_, filter_, kConsoleGroup, loadDecoder_);
    buffer_.clear();
    formatter_.formatEntry(*filter_, buffer_, entry);
    filter_->filter(buffer_);
    if (buffer_.empty()) return;
    buffer_ += u'\n';
    // Lower numbers are more severe, so errors and worse go to err_. Flushing out_ first keeps
    // earlier ordinary entries ahead of the error when both streams show in one place.
    if ((entry.level & 0x7f) <= Level::Error) {
        out_.flush();
        err_.print(buffer_);
        err_.flush();
    } else {
        out_.print(buffer_);
    }
}

void ConsoleSender::flush() {
    MonitorLock lock(lock_);
    out_.flush();
    err_.flush();
}

// ---- names

Text rotationLetters(int32_t index) {
    // Counts through all names of one length before going to the next: 0 gives "a", 25 "z", 26
    // "aa", 27 "ab", 702 "aaa". For 27 the loop takes off the 26 one-letter names, leaving 1 at
    // length 2, hence "ab". Negative indexes count as 0. An int32_t index needs at most seven
    // letters, so count does not overflow.
    int64_t n = std::max<int32_t>(index, 0);
    int64_t count = 26;
    int length = 1;
    while (n >= count && length < 15) {
        n -= count;
        count *= 26;
        ++length;
    }
    Text letters(static_cast<size_t>(length), u'a');
    for (int i = length - 1; i >= 0; --i) {
        letters[static_cast<size_t>(i)] = static_cast<char16_t>(u'a' + n % 26);
        n /= 26;
    }
    return letters;
}

// Compares segment by segment, a shorter segment first and equal lengths by code unit. This
// matches the order of rotationLetters: "b.txt" comes before "aa.txt", where plain text order
// would put it after. Likewise "9" comes before "10".
int compareLogFileNames(TextView a, TextView b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        TextView sa = segmentAt(a, i);
        TextView sb = segmentAt(b, j);
        if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
        if (int c = sa.compare(sb); c != 0) return c < 0 ? -1 : 1;
        // The extra 1 steps over the underscore. After the last segment it puts the index one past
        // the end, which is why the rest lengths below are checked before subtracting.
        i += sa.size() + 1;
        j += sb.size() + 1;
    }
    size_t restA = i < a.size() ? a.size() - i : 0;
    size_t restB = j < b.size() ? b.size() - j : 0;
    return restA == restB ? 0 : restA < restB ? -1 : 1;
}

// ---- LogFileSender

LogFileSender::LogFileSender(LogFileSettings settings, Identity identity, LogFileSystem& files,
                             std::function<void()> startupEntries, DecoderLoader loadDecoder, bool coded)
    : settings_(std::move(settings)),
      identity_(std::move(identity)),
      files_(files),
      startupEntries_(std::move(startupEntries)),
      directoryPrefix_(settings_.logPath ? *settings_.logPath + u"\\" : Text()),
      loadDecoder_(std::move(loadDecoder)),
      decoderConsidered_(!coded) {
    buffer_.reserve(kFileBufferCharacters);
    // open() and the functions it calls expect lock_ to be held, here as in write().
    MonitorLock lock(lock_);
    open(false);
}

void LogFileSender::closeFile() {
    // Moving the writer out first leaves writer_ null whatever close() does, so the sender has no
    // file from here on.
    std::unique_ptr<platform::TextFileWriter> writer = std::move(writer_);
    if (!writer) return;
    try {
        writer->close();
    } catch (const IoFailure&) {
        // The file is gone either way; what could not be written is lost.
    }
}

// The current file is closed even when the guard then refuses a new one. Until an attempt
// succeeds, write() drops the entries it is given.
bool LogFileSender::open(bool append) {
    closeFile();
    const int64_t now = files_.now();
    if (now - lastOpenAttempt_ < kReopenGuardMillis) return false;
    // Set before prune() and the failure entry below, because both can log. If such an entry comes
    // back to write(), the guard refuses another opening instead of recursing.
    lastOpenAttempt_ = now;
    const Text baseName = u"log_" + identity_.typeName + u"_" + identity_.programName;
    prune(baseName);
    Text name = directoryPrefix_ + baseName;
    // The date part tells runs apart; with nodate and no rotation, each opening uses the same
    // name.
    if (!settings_.nodate) {
        name += formatDate(identity_.startTime, u"_yyyyMMdd_HHmmss_");
        name += decimalText(identity_.creationTime);
    }
    if (settings_.rotationSize > 0) name += u"_" + rotationLetters(rotationIndex_);
    name += u".txt";
    try {
        writer_ = files_.open(name, append);
        fileName_ = name;
        return writer_ != nullptr;
    } catch (const IoFailure&) {
        writer_.reset();
        log(Text(u"Could not open file for writing"), Level::Info, kFileGroup);
        return false;
    }
}

void LogFileSender::prune(const Text& baseName) {
    if (settings_.rotationCount <= 0) return;
    const Text directory = settings_.logPath.value_or(u".");
    std::vector<Text> names = files_.list(directory);
    std::erase_if(names, [&](const Text& n) { return !n.starts_with(baseName); });
    const auto found = static_cast<int64_t>(names.size());
    if (found < settings_.rotationCount) return;
    log(u"Too many logfiles (" + decimalText(found) + u") begins with '" + baseName + u"' in path '" +
            files_.fullPath(directory) + u"'. Deleting oldest.",
        Level::Info, LogGroup::LogFile);
    stableSort(names, [](const Text& a, const Text& b) { return compareLogFileNames(a, b) < 0; });
    const int64_t excess = found - settings_.rotationCount + 1;
    for (int64_t i = 0; i < excess; ++i) files_.remove(directoryPrefix_ + names[static_cast<size_t>(i)]);
}

void LogFileSender::write(const LogEntry& entry) {
    MonitorLock lock(lock_);
    bool rotatedOpen = false;
    if (!writer_) {
        if (!open(true)) return;
        // True when this call opened a file after at least one rotation; such a file gets the
        // startup entries repeated, after the entry that caused the opening.
        rotatedOpen = rotationIndex_ > 0;
    }
    try {
        if (loadDecoder_) considerDecoder(decoderConsidered_, filter_, kFileGroup, loadDecoder_);
        if (!writer_) return;  // a nested entry may have closed the file meanwhile
        buffer_.clear();
        formatter_.formatEntry(*filter_, buffer_, entry);
        filter_->filter(buffer_);
        if (buffer_.empty()) return;
        buffer_ += u"\r\n";
        writer_->write(buffer_);
        const int64_t now = files_.now();
        // Text written within 10 ms of the last flush stays buffered until a later write or
        // flush(). The second test covers a clock that was set back, which would otherwise hold
        // off flushing until it caught up.
        if (now - lastFlush_ >= kFlushIntervalMillis || now < lastFlush_) {
            writer_->flush();
            lastFlush_ = now;
        }
        // Must come before the startup entries, since their nested writes reuse buffer_ and add to
        // the same count.
        charactersWritten_ += static_cast<int64_t>(buffer_.size());
        // The nested writes find writer_ already set, so their own rotatedOpen is false and the
        // entries are not started again.
        if (rotatedOpen && startupEntries_) startupEntries_();
        // Checked after the write, so a file may exceed the limit by its last entry: at limit
        // 1000, 990 characters plus 30 give 1020, and the next entry starts a new file. The count
        // is in characters of Text, not bytes.
        if (settings_.rotationSize > 0 && charactersWritten_ > settings_.rotationSize) {
            // Closing writes the file's last buffered entries: a failure there loses them,
            // and is reported like any failed write, with the characters the file took.
            // The report is the first entry of the next file.
            ++rotationIndex_;
            const int64_t written = charactersWritten_;
            charactersWritten_ = 0;
            std::unique_ptr<platform::TextFileWriter> full = std::move(writer_);
            try {
                full->close();
            } catch (const IoFailure& failure) {
                full.reset();
                reportSendFailure(failure, written);
            }
        }
    } catch (const IoFailure& failure) {
        // Close first: the entry below comes back here, and must not meet the same
        // failing file again.
        const int64_t written = charactersWritten_;
        // The rotation index and character count are kept, so the next open(true) returns to the
        // same name and goes on counting.
        closeFile();
        reportSendFailure(failure, written);
    }
}

void LogFileSender::reportSendFailure(const IoFailure& failure, int64_t written) {
    log(failure.text() + u": Send failed after " + decimalText(written), kSendFailedLevel, kFileGroup);
}

// A failure here closes the file without a report; the next write() tries to open it again.
void LogFileSender::flush() {
    MonitorLock lock(lock_);
    if (!writer_) return;
    try {
        writer_->flush();
        lastFlush_ = files_.now();
    } catch (const IoFailure&) {
        closeFile();
    }
}

bool LogFileSender::hasFile() {
    MonitorLock lock(lock_);
    return writer_ != nullptr;
}

int32_t LogFileSender::rotationIndex() {
    MonitorLock lock(lock_);
    return rotationIndex_;
}

int64_t LogFileSender::charactersWritten() {
    MonitorLock lock(lock_);
    return charactersWritten_;
}

// Set after a successful opening and not cleared on closing, so this may name a file that is no
// longer open.
Text LogFileSender::currentFileName() {
    MonitorLock lock(lock_);
    return fileName_;
}

}  // namespace kelvane
