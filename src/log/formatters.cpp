/*
 * Lays out a log entry as prefixed lines for the file or the console. Both formatters build the
 * body first, then insert the result of entryPrefix at each line start through applyEntryPrefix.
 * The file form also filters its body and converts line ends, while the console form leaves body
 * filtering to its sender.
 */
#include "log/formatters.h"

#include "support/dates.h"
#include "support/strings.h"

namespace kelvane {
namespace {

// Both columns count from the opening bracket. Group "pinit" makes "[pinit", 6 characters, padded
// with 5 spaces to 11; thread group "Main" then reaches 15 and gets 1 space. Longer names are not
// cut and push the bracket right.
constexpr size_t kGroupColumn = 11;
constexpr size_t kThreadGroupColumn = 16;

void padTo(Text& text, size_t length) {
    if (text.size() < length) text.append(length - text.size(), u' ');
}

// "\r\n" and a lone "\n" become "\r\n"; a lone "\r" stays.
Text crlfLineEnds(TextView text) {
    Text out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\n' && (i == 0 || text[i - 1] != u'\r')) out += u'\r';
        out += c;
    }
    return out;
}

}  // namespace

Text entryPrefix(LogTextFilter& filter, const LogEntry& entry) {
    Text prefix = u"[";
    prefix += entry.group;
    // Filtering comes before padding because a filter may change the length, and the columns must
    // fit the final text.
    filter.filter(prefix);
    padTo(prefix, kGroupColumn);
    prefix += entry.threadGroupName;
    filter.filter(prefix);
    padTo(prefix, kThreadGroupColumn);
    prefix += u"]  ";
    return prefix;
}

Text applyEntryPrefix(TextView text, TextView prefix) {
    Text out;
    out.reserve(text.size() + prefix.size() * 4);
    out += prefix;
    for (char16_t c : text) {
        out += c;
        if (c == u'\n') out += prefix;
    }
    return out;
}

void FileEntryFormatter::formatEntry(LogTextFilter& filter, Text& buffer, const LogEntry& entry) {
    Text text = u"#:";
    text += decimalText(entry.sequenceNumber);
    text += u" | ";
    text += formatDate(entry.time, u"yyyy-MM-dd HH:mm:ss.SSS");
    text += u" | Level: ";
    text += levelName(entry.level);
    text += u" | Thread: ";
    text += entry.threadName;
    text += u" | Desc: ";
    text += entry.description;
    text += u"\r\n";
    if (entry.message.isFailure()) {
        text += failureText(entry.message);
    } else {
        text += entry.message.textForm();
        text += u"\r\n";
    }
    filter.filter(text);
    // The body is filtered before the prefixes go in, since entryPrefix has already filtered
    // those. Line ends come last, so they cover the failure and message text too.
    buffer += crlfLineEnds(applyEntryPrefix(text, entryPrefix(filter, entry)));
}

void ConsoleEntryFormatter::formatEntry(LogTextFilter& filter, Text& buffer, const LogEntry& entry) {
    Text text;
    if (entry.message.isFailure()) {
        // Failure text is kept untrimmed, unlike an ordinary message.
        text = u"Desc: " + entry.description + u"\n" + failureText(entry.message);
    } else {
        if (!trim(entry.description).empty()) {
            text += entry.description;
            text += u":\n";
        }
        text += trim(entry.message.textForm());
    }
    buffer += applyEntryPrefix(text, entryPrefix(filter, entry));
}

}  // namespace kelvane
