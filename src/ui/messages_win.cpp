/*
 * Wraps the Win32 calls for message boxes, window lookup and WM_COPYDATA. Each wrapper converts
 * its arguments and turns failures into exceptions, except that windowProcessId reports zeros and
 * sendCopyData treats a time-out as an ordinary outcome.
 */
#include "ui/messages_win.h"

#include "core/failure.h"
#include "platform/errors_win.h"
#include "platform/wide_win.h"

namespace kelvane::ui {

int32_t showMessage(const InstallerContext& context, const LocalizedText& message, uint32_t type,
                    int32_t silentAnswer) {
    return showMessageThrough(context, message, type, silentAnswer,
                              [](const Text& text, const Text& caption, uint32_t boxType) {
                                  return messageBox(nullptr, text, caption, boxType);
                              });
}

int32_t messageBox(HWND owner, TextView text, TextView caption, uint32_t type) {
    // Named locals keep the converted strings alive while MessageBoxW uses their pointers.
    const std::wstring wideText = platform::wide(text);
    const std::wstring wideCaption = platform::wide(caption);
    const int result = MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), type);
    if (result == 0) platform::throwLastOsFailure();
    return result;
}

HWND findWindow(const std::optional<Text>& className, const std::optional<Text>& title) {
    const std::wstring wideClass = className ? platform::wide(*className) : std::wstring();
    const std::wstring wideTitle = title ? platform::wide(*title) : std::wstring();
    // A window that is simply not there may leave the last error untouched; start clean
    // so that the failure does not carry an older code.
    SetLastError(0);
    // Presence decides, not content: an absent name is passed as null, which matches any window,
    // while a present but empty one is passed as an empty string.
    HWND window = FindWindowW(className ? wideClass.c_str() : nullptr, title ? wideTitle.c_str() : nullptr);
    if (window == nullptr) {
        const int32_t error = platform::lastError();
        platform::throwSystemError(error, className ? className : title);
    }
    return window;
}

WindowOwner windowProcessId(HWND window) {
    DWORD processId = 0;
    const DWORD threadId = GetWindowThreadProcessId(window, &processId);
    return WindowOwner{processId, threadId};
}

intptr_t sendCopyData(HWND target, HWND sender, uint32_t kind, const std::vector<uint8_t>& data, uint32_t flags,
                      uint32_t timeoutMillis, bool* timedOut) {
    COPYDATASTRUCT copy{};
    copy.dwData = kind;
    copy.cbData = static_cast<DWORD>(data.size());
    // The cast is needed because lpData is not const; the receiver must treat the data as
    // read-only. The buffer only has to last for this call.
    copy.lpData = data.empty() ? nullptr : const_cast<uint8_t*>(data.data());
    DWORD_PTR result = 0;
    // Cleared so that a zero return below is not judged by an error left from an earlier call.
    SetLastError(0);
    const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                                             reinterpret_cast<LPARAM>(&copy), flags, timeoutMillis, &result);
    if (sent == 0) {
        const int32_t error = platform::lastError();
        if (error != 0 && error != ERROR_TIMEOUT) platform::throwOsFailure(error);
        // Error 0 is handled like a time-out. The flag is only ever set to true, so the caller
        // must initialise it to false; without it, a time-out looks the same as a receiver that
        // answered 0.
        if (timedOut != nullptr) *timedOut = true;
        return 0;
    }
    return static_cast<intptr_t>(result);
}

}  // namespace kelvane::ui
