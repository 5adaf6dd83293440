/*
 * Turns a Win32 error code into a message text or a failure object. The builders fetch the
 * system's text for the code, form the message from both and move all of it into the failure; the
 * throwing functions wrap them. The forms for the last error first store the code in a local,
 * since building texts may call the system and change it.
 */
#include "platform/errors_win.h"

#include <windows.h>

#include "platform/wide_win.h"
#include "support/strings.h"

namespace kelvane::platform {

int32_t lastError() {
    return static_cast<int32_t>(GetLastError());
}

std::optional<Text> systemText(int32_t code) {
    // Declared first and so destroyed last: the caller's error code comes back after
    // FormatMessageW and LocalFree have run.
    LastErrorKeeper keep;
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so LocalFree must release it. IGNORE_INSERTS leaves marks such as %1 as they are,
    // for no arguments are passed.
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        if (buffer != nullptr) LocalFree(buffer);
        return std::nullopt;
    }
    // White space (every unit up to U+0020) trimmed from both ends; none when nothing
    // is left.
    Text shown = trim(fromWide(buffer, length));
    LocalFree(buffer);
    if (shown.empty()) return std::nullopt;
    return shown;
}

Text describeOsError(const std::optional<Text>& context, int32_t code) {
    return describeError(context, code, systemText(code));
}

Text describeOsErrorFromLastError(const std::optional<Text>& context) {
    int32_t code = lastError();
    return describeOsError(context, code);
}

SystemError systemError(int32_t code, std::optional<Text> subject) {
    auto text = systemText(code);
    // Formed before the return line moves the text away.
    Text message = systemErrorMessage(code, text);
    return SystemError(std::move(subject), code, std::move(text), std::move(message));
}

FileOpenError fileOpenError(Text path, int32_t code) {
    auto text = systemText(code);
    Text message = systemErrorMessage(code, text);
    return FileOpenError(std::move(path), code, std::move(text), std::move(message));
}

OsFailure osFailure(int32_t code) {
    auto text = systemText(code);
    Text message = systemErrorMessage(code, text);
    return OsFailure(code, std::move(text), std::move(message));
}

void throwSystemError(int32_t code, std::optional<Text> subject) {
    throw systemError(code, std::move(subject));
}
void throwFileOpenError(Text path, int32_t code) {
    throw fileOpenError(std::move(path), code);
}
void throwOsFailure(int32_t code) {
    throw osFailure(code);
}

void throwLastSystemError() {
    const int32_t code = lastError();
    throw systemError(code);
}
void throwLastSystemError(TextView subject) {
    const int32_t code = lastError();
    throw systemError(code, Text(subject));
}
void throwLastFileOpenError(TextView path) {
    const int32_t code = lastError();
    throw fileOpenError(Text(path), code);
}
void throwLastOsFailure() {
    const int32_t code = lastError();
    throw osFailure(code);
}

LastErrorKeeper::LastErrorKeeper() : saved_(GetLastError()) {}
LastErrorKeeper::~LastErrorKeeper() {
    SetLastError(saved_);
}

}  // namespace kelvane::platform
