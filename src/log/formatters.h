// Turning a log entry into the text of a log file or of the console.
//
// File (every line ends in "\r\n"; the sender adds one more "\r\n"):
//   [group     tgroup]  #:7 | 2026-12-17 09:47:01.250 | Level: INFO | Thread: Main-1 | Desc:
//   [group     tgroup]  the message
//   [group     tgroup]
// Console (the sender adds "\n"): the description + ":" on a line of its own when it is
// not blank, then the trimmed message, each line prefixed the same way.
#pragma once

#include "core/log.h"
#include "core/text.h"
#include "log/text_filter.h"

namespace kelvane {

// "[" + group (filtered, padded to 11) + thread group (filtered, padded to 16) + "]  ".
// The filter runs over the prefix text so far after each name is appended.
Text entryPrefix(LogTextFilter& filter, const LogEntry& entry);

// Inserts `prefix` at the start of `text` and after every "\n" (a final "\n" included).
Text applyEntryPrefix(TextView text, TextView prefix);

class EntryFormatter {
public:
    virtual ~EntryFormatter() = default;
    // Appends the entry's text to `buffer`.
    virtual void formatEntry(LogTextFilter& filter, Text& buffer, const LogEntry& entry) = 0;
};

// Header line with number, UTC time, level, thread and description; then the message
// (or a failure's text with its stack); the filter over the whole; the prefix on every
// line; every line end made "\r\n" (a lone "\r" stays).
class FileEntryFormatter : public EntryFormatter {
public:
    void formatEntry(LogTextFilter& filter, Text& buffer, const LogEntry& entry) override;
};

// A failure as "Desc: " + description + "\n" + its failure text; any other message
// trimmed (characters up to U+0020), after the description and ":\n" when the
// description is not blank; then the prefix on every line.
class ConsoleEntryFormatter : public EntryFormatter {
public:
    void formatEntry(LogTextFilter& filter, Text& buffer, const LogEntry& entry) override;
};

}  // namespace kelvane
