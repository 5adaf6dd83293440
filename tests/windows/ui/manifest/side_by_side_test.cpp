// Runs in a test program that carries the installer's manifest (CMakeLists.txt): the
// process's default activation context asks for common controls 6, as the installer's
// does, and nothing has loaded comctl32 before the first test.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/wide_win.h"
#include "ui/common_controls_win.h"

namespace kelvane::ui {
namespace {

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

TEST(CommonControls, TheManifestGivesTheSideBySideAssembly) {
    ASSERT_EQ(GetModuleHandleW(L"comctl32.dll"), nullptr) << "something loaded comctl32 before the test";
    const CommonControls& controls = loadCommonControls();
    ASSERT_NE(controls.module, nullptr) << controls.error;
    EXPECT_EQ(controls.source, CommonControlsSource::SideBySide);
    // The assembly's folder in the Windows folder's side-by-side store, not the system
    // folder's comctl32 5 (the version the library reports is no help: Wine's says 5.81
    // for both).
    wchar_t windows[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring store = lower(std::wstring(windows, n) + L"\\winsxs\\x86_microsoft.windows.common-controls_");
    const std::wstring path = lower(platform::wide(controls.path));
    EXPECT_EQ(path.compare(0, store.size(), store), 0) << platform::wide(controls.path);
    EXPECT_TRUE(controls.initialised) << controls.error;
    // ICC_STANDARD_CLASSES (comctl32 6's Button, Static, Edit, ...) with the Windows 95 ones.
    EXPECT_EQ(controls.classes, 0x4000u | ICC_WIN95_CLASSES);
}

TEST(CommonControls, TheDialogsButtonIsThatOfTheLoadedLibrary) {
    // What a dialog's Button control becomes under the manifest: comctl32 6's class,
    // whose window procedure lies in the module that was loaded.
    const CommonControls& controls = loadCommonControls();
    ASSERT_NE(controls.module, nullptr) << controls.error;
    HWND button = CreateWindowExW(0, L"Button", L"probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(button, nullptr) << GetLastError();
    HMODULE owner = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(GetWindowLongPtrW(button, GWLP_WNDPROC)), &owner);
    DestroyWindow(button);
    EXPECT_EQ(owner, controls.module);
}

}  // namespace
}  // namespace kelvane::ui
