// Win32 errors as failures. Read GetLastError() on the line right after the failing
// call and pass the code here; nothing in this header reads it behind the caller's back
// except the functions named "...LastError".
#pragma once

#include <cstdint>
#include <optional>

#include "core/failure.h"
#include "core/text.h"
#include "platform/error_text.h"

namespace kelvane::platform {

// The thread's last Win32 error as a signed code.
int32_t lastError();

// FormatMessageW's text for the code (system table, language 0), trimmed; none when the
// system has none. Leaves the thread's last error as it was.
std::optional<Text> systemText(int32_t code);

// Texts (no failure) by the error-text rule with a leading context.
Text describeOsError(const std::optional<Text>& context, int32_t code);
Text describeOsErrorFromLastError(const std::optional<Text>& context);

// Failure objects carrying the code and its system text, message by the error-text rule.
SystemError systemError(int32_t code, std::optional<Text> subject = std::nullopt);
FileOpenError fileOpenError(Text path, int32_t code);
OsFailure osFailure(int32_t code);

[[noreturn]] void throwSystemError(int32_t code, std::optional<Text> subject = std::nullopt);
[[noreturn]] void throwFileOpenError(Text path, int32_t code);
[[noreturn]] void throwOsFailure(int32_t code);

// The same failures for the thread's last error: call these right after the failing
// call, in place of reading the code by hand. The code is read before anything else
// runs (the subject is a view, so building its text cannot change the code first).
[[noreturn]] void throwLastSystemError();
[[noreturn]] void throwLastSystemError(TextView subject);
[[noreturn]] void throwLastFileOpenError(TextView path);
[[noreturn]] void throwLastOsFailure();

// Keeps the thread's last error across cleanup code (closing handles, COM releases).
class LastErrorKeeper {
public:
    LastErrorKeeper();
    ~LastErrorKeeper();
    LastErrorKeeper(const LastErrorKeeper&) = delete;
    LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

private:
    uint32_t saved_;
};

}  // namespace kelvane::platform
