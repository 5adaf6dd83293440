// The installer's dialogs show the program's icon (group 10000): this executable carries
// it, as kelvane.exe does (win_ui has none and checks the warning instead).
#include <windows.h>

#include <gtest/gtest.h>

#include "../dialog_driver.h"
#include "capture_sender.h"
#include "ui/korean_notice_win.h"
#include "ui/licence_dialog_win.h"

namespace kelvane::ui {
namespace {

using kelvane::testing::click;
using kelvane::testing::DialogDriver;

struct Icons {
    HICON small = nullptr;
    HICON big = nullptr;
};

Icons iconsOf(HWND dialog) {
    // Asks the window for the icons set on it; a size that was never set comes back as null.
    return {reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0)),
            reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0))};
}

TEST(DialogIcon, BothDialogsShowTheProgramsIconForSmallAndBig) {
    loadRichEditLibrary();
    // LoadIconW returns a shared icon, so loading the same resource again gives the same handle.
    // That is what allows the dialogs' icons to be compared with this one by handle.
    const HICON own = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(10000));
    // Without this check a missing resource would give null here and null from the dialogs, and
    // the comparisons below would pass.
    ASSERT_NE(own, nullptr) << "this test executable must carry icon group 10000";
    kelvane::testing::ScopedLogCapture capture;

    Icons licence, notice;
    {
        // Each dialog has its own scope, so the first driver is gone before the second starts
        // looking.
        DialogDriver driver(L"Icon probe", [&](HWND h) {
            licence = iconsOf(h);
            click(h, LicenceDialog::kDecline);
        });
        EulaInfo eula;
        eula.text = u"{\\rtf1 Terms.}";
        eula.title = u"Icon probe";
        eula.description = u"Read.";
        eula.acceptLabel = u"&Accept";
        eula.rejectLabel = u"&Decline";
        LicenceDialog(eula).show();
        driver.join();
        ASSERT_TRUE(driver.handled());
    }
    {
        DialogDriver driver(L"Notice icon probe", [&](HWND h) {
            notice = iconsOf(h);
            click(h, KoreanNoticeDialog::kCancel);
        });
        KoreanNoticeDialog(u"Notice icon probe").show();
        driver.join();
        ASSERT_TRUE(driver.handled());
    }
    // One handle is expected for both sizes: the dialogs set the same icon as small and big.
    EXPECT_EQ(licence.small, own);
    EXPECT_EQ(licence.big, own);
    EXPECT_EQ(notice.small, own);
    EXPECT_EQ(notice.big, own);
    EXPECT_FALSE(capture.sender().contains(u"When loading icon")) << "no warning when the icon is there";
    for (const LogEntry& e : capture.entries()) EXPECT_NE(e.description, u"When loading icon: ");
}

}  // namespace
}  // namespace kelvane::ui
