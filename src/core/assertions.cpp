/*
 * Reports broken checks to the log under one fixed description and group, then either carries on
 * or raises.
 */
#include "core/assertions.h"

#include "core/log_groups.h"

namespace kelvane {
namespace {
const Text kDescription = u"Assertion failed";
const Text kGroup = LogGroup::Assert;
}  // namespace

void failAssertion(std::optional<Text> message) {
    AssertionFailure failure(std::move(message));
    // Logging comes before the throw, so the entry survives even if a caller swallows the
    // exception.
    log(LogMessage(failure), kDescription, Level::Error, kGroup);
    throw failure;
}

void check(bool condition) {
    if (!condition) log(LogMessage(Text(u"<no description>")), kDescription, Level::Error, kGroup);
}

void check(bool condition, const Text& message) {
    if (!condition) log(LogMessage(message), kDescription, Level::Error, kGroup);
}

}  // namespace kelvane
