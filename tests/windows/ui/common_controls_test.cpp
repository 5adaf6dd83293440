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

TEST(CommonControls, WithoutAManifestTheyComeFromTheSystemFolder) {
    // This test program carries no manifest, so no activation context redirects
    // comctl32: the system folder's, by its full path, with the Windows 95 classes.
    wchar_t folder[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    const CommonControls controls = loadCommonControlsNow();
    ASSERT_NE(controls.module, nullptr) << controls.error;
    EXPECT_EQ(controls.source, CommonControlsSource::SystemFolder);
    EXPECT_EQ(lower(platform::wide(controls.path)), lower(std::wstring(folder, n) + L"\\comctl32.dll"));
    EXPECT_TRUE(controls.initialised) << controls.error;
    EXPECT_EQ(controls.classes, static_cast<uint32_t>(ICC_WIN95_CLASSES));
}

}  // namespace
}  // namespace kelvane::ui
