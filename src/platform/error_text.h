// The error-text rule shared by every platform failure, without the Win32 lookup of the
// system text (errors_win.h adds that). Portable so that the rule is unit-tested on the
// host.
#pragma once

#include <cstdint>
#include <optional>

#include "core/text.h"

namespace kelvane::platform {

// The message of a SystemError, FileOpenError or OsFailure is systemErrorMessage of the
// support library (support/strings.h):
//   no system text            "Error " + code
//   text, code other than -1  "[" + code + "] " + text
//   text, code -1             the text alone

// The same with a leading context (no context: as systemErrorMessage):
//   text, code -1     context + ": " + text
//   text              context + ": [" + code + "] " + text
//   no text           context + ": error " + code
Text describeError(const std::optional<Text>& context, int32_t code, const std::optional<Text>& systemText);

// Checks an (offset, count) range against an array of `length` bytes.
// Reading: a bad range raises RangeFailure with offset + ".." + (offset + count) +
// " with length " + length. Writing: RangeFailure without a message.
void checkReadRange(int64_t offset, int64_t count, int64_t length);
void checkWriteRange(int64_t offset, int64_t count, int64_t length);

}  // namespace kelvane::platform
