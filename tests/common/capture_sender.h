// A log sender that keeps every entry, for tests that check what was logged.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "core/log.h"

namespace kelvane::testing {

class CaptureSender : public LogSender {
public:
    void write(const LogEntry& entry) override { entries.push_back(entry); }
    // True when an entry's message text contains `part`.
    bool contains(TextView part) const;
    std::vector<LogEntry> entries;
};

// Activates the process-wide logger with a fresh capture sender as its only output,
// and puts the logger back in its new-process state at the end of the test.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    CaptureSender& sender() { return *sender_; }
    const std::vector<LogEntry>& entries() const { return sender_->entries; }

private:
    std::shared_ptr<CaptureSender> sender_;
};

}  // namespace kelvane::testing
