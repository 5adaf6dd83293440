// The installer's message boxes and the window functions other parts use to talk to a
// running client.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"
#include "data/installer_context.h"
#include "data/texttable.h"
#include "ui/messages.h"

namespace kelvane::ui {

// The localized message box: `message` in the context's language, caption
// InstallDialogCaption with the group name, MessageBoxW `type` (MessageBoxType). In a
// silent context nothing is shown and `silentAnswer` is returned. Returns the id of the
// button pressed (MessageBoxResult). Logs the message, the silent answer or the result.
// Raises OsFailure when the box cannot be shown.
int32_t showMessage(const InstallerContext& context, const LocalizedText& message, uint32_t type, int32_t silentAnswer);

// MessageBoxW(owner or null, text, caption, type) → the button id; raises OsFailure when
// MessageBoxW returns 0. Nothing is logged.
int32_t messageBox(HWND owner, TextView text, TextView caption, uint32_t type);

// FindWindowW(class name, title); either may be absent. Raises SystemError with
// GetLastError's code (subject: the class name or title) when no window matches.
HWND findWindow(const std::optional<Text>& className, const std::optional<Text>& title);

struct WindowOwner {
    uint32_t processId = 0;
    uint32_t threadId = 0;  // 0 when the window does not exist
};
// GetWindowThreadProcessId of `window`.
WindowOwner windowProcessId(HWND window);

// SendMessageTimeoutW(target, WM_COPYDATA, sender, {kind, data}, flags, timeoutMillis).
// Returns the receiver's result. A time-out or a hung receiver is no failure: it returns
// 0 and sets *timedOut (when given); any other failure of the call raises OsFailure.
intptr_t sendCopyData(HWND target, HWND sender, uint32_t kind, const std::vector<uint8_t>& data, uint32_t flags,
                      uint32_t timeoutMillis, bool* timedOut);

}  // namespace kelvane::ui
