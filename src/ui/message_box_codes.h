// The message-box types (MessageBoxW flags) and answers (button ids) the installer
// uses, with the values of the Win32 API, in one place for the dialogs, the install
// sequence and the tests. Plain constants, since types are combined with "|" and
// answers are compared with what MessageBoxW returns.
#pragma once

#include <cstdint>

namespace kelvane::ui {

namespace MessageBoxType {
inline constexpr uint32_t Ok = 0x0;                // MB_OK
inline constexpr uint32_t AbortRetryIgnore = 0x2;  // MB_ABORTRETRYIGNORE
inline constexpr uint32_t YesNoCancel = 0x3;       // MB_YESNOCANCEL
inline constexpr uint32_t IconError = 0x10;        // MB_ICONERROR
}  // namespace MessageBoxType

namespace MessageBoxResult {
inline constexpr int32_t Silent = 0;  // the silent answer of plain notices
inline constexpr int32_t Ok = 1;      // IDOK
inline constexpr int32_t Cancel = 2;  // IDCANCEL
inline constexpr int32_t Abort = 3;   // IDABORT
inline constexpr int32_t Retry = 4;   // IDRETRY
inline constexpr int32_t Ignore = 5;  // IDIGNORE
inline constexpr int32_t Yes = 6;     // IDYES
inline constexpr int32_t No = 7;      // IDNO
}  // namespace MessageBoxResult

}  // namespace kelvane::ui
