/*
 * Turns the text attributes of an XML node into booleans and numbers. The readers look the
 * attribute up, settle the missing case, parse, and take a DataFailure as the sign of a bad value.
 * They differ in what follows: a FormatError, a log line in one of two forms, or silence, the last
 * two ending in the default.
 */
#include "data/xml/attributes.h"

#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "support/strings.h"

namespace kelvane {

namespace {

// 138 is 128 + 10, so masking with 127 leaves 10.
constexpr LogLevel kPositionWarning = 138;  // WARNING (the low seven bits are 10)

void logAtPosition(const XmlNode& node, TextView name, const Failure& failure) {
    log(LogMessage(node.describe() + u" at attribute " + Text(name) + u": " + failure.typeName() + u"@ " +
                   failure.messageOrEmpty()),
        kPositionWarning, LogGroup::Parse);
}

}  // namespace

bool requireBooleanAttribute(const XmlNode& node, TextView name) {
    // Stays outside the try: its own failure already describes the node and must not be prefixed a
    // second time.
    const Text& value = node.requireAttribute(name);
    try {
        return parseBoolean(TextView(value));
    } catch (const DataFailure& failure) {
        // The parse failure knows only the text, so the node and attribute are added here for
        // whoever has to find the bad value.
        throw FormatError(node.describe() + u" at attribute " + Text(name) + u": " + failure.messageOrEmpty());
    }
}

bool booleanAttribute(const XmlNode& node, TextView name, bool defaultValue) {
    auto value = node.getAttribute(name);
    if (!value) return defaultValue;
    try {
        return parseBoolean(TextView(*value));
    } catch (const DataFailure& failure) {
        log(LogMessage(failure), u"While parsing value for key " + Text(name), Level::Problem, LogGroup::Parse);
        return defaultValue;
    }
}

bool booleanAttributeAt(const XmlNode& node, TextView name, bool defaultValue) {
    auto value = node.getAttribute(name);
    if (!value) return defaultValue;
    try {
        return parseBoolean(TextView(*value));
    } catch (const DataFailure& failure) {
        logAtPosition(node, name, failure);
        return defaultValue;
    }
}

int32_t intAttribute(const XmlNode& node, TextView name, int32_t defaultValue) {
    auto value = node.getAttribute(name);
    if (!value) return defaultValue;
    try {
        return parseInt(TextView(*value));
    } catch (const DataFailure& failure) {
        logAtPosition(node, name, failure);
        return defaultValue;
    }
}

int64_t longAttribute(const XmlNode& node, TextView name, int64_t defaultValue) {
    auto value = node.getAttribute(name);
    if (!value) return defaultValue;
    try {
        return parseLong(TextView(*value));
    } catch (const DataFailure&) {
        return defaultValue;
    }
}

int32_t intFromText(const std::optional<Text>& text, int32_t defaultValue) {
    if (!text) return defaultValue;
    return parseInt(TextView(*text));
}

}  // namespace kelvane
