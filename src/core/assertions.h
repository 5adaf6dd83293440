// The program's internal consistency checks. A broken check is logged with the
// description "Assertion failed" at ERROR in group "assert"; the raising forms then
// throw the AssertionFailure they logged.
#pragma once

#include <optional>

#include "core/failure.h"
#include "core/log.h"

namespace kelvane {

// Builds an AssertionFailure with the message (absent: none), logs it and raises it.
[[noreturn]] void failAssertion(std::optional<Text> message = std::nullopt);

// Logs "<no description>" (or the message) when the condition is false; goes on.
void check(bool condition);
void check(bool condition, const Text& message);

// Raises (after logging) when the condition is false.
inline void require(bool condition) {
    if (!condition) failAssertion();
}
template <typename T>
void requireNotNull(const T& reference, const Text& message) {
    if (!reference) failAssertion(message);
}

}  // namespace kelvane
