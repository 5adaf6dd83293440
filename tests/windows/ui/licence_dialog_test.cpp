/*
 * Shows the licence dialog and the Korean notice for real and checks their results, texts, styles,
 * focus and geometry. show() blocks, so in the tests that open a dialog a DialogDriver is created
 * first; its callback measures the open window, writes to captured locals and presses a button
 * last. The test joins the driver before it looks at those locals. Expected positions are given as
 * lists of dialog units and converted through the dialog itself, so they hold for whatever font it
 * uses. The two tests that drag with the mouse are skipped without a real display.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "capture_sender.h"
#include "dialog_driver.h"
#include "ui/korean_notice_win.h"
#include "ui/licence_dialog_win.h"

namespace kelvane::ui {
namespace {

using kelvane::testing::click;
using kelvane::testing::controlRect;
using kelvane::testing::controlText;
using kelvane::testing::DialogDriver;

// Must equal the title set in sampleEula, since the driver finds the dialog by it.
constexpr wchar_t kTitle[] = L"Licence probe";

// The installer loads the rich-edit library at start-up; so does this program.
class RichEditLibrary : public ::testing::Environment {
public:
    // Runs once before the first test; the licence control needs the library to be loaded before
    // its dialog is created.
    void SetUp() override { loadRichEditLibrary(); }
};
// Registered by a static initialiser so that it is in place before the tests run. GoogleTest takes
// ownership of the object, so nothing here deletes it. The pointer itself is not used again.
[[maybe_unused]] const auto* const kRichEditEnvironment = ::testing::AddGlobalTestEnvironment(new RichEditLibrary);

// Only the licence text varies between tests. The title and the description are compared literally
// elsewhere, so a change here has to be made there too.
EulaInfo sampleEula(Text text) {
    EulaInfo eula;
    eula.id = u"0905190.en";
    eula.text = std::move(text);
    eula.title = u"Licence probe";
    eula.description = u"Please review and accept the agreement.";
    eula.acceptLabel = u"&Accept";
    eula.rejectLabel = u"&Decline";
    return eula;
}

// Two paragraphs with a bold first word. Rendered, the first reads "Terms of use." without a trace
// of the braces or control words, which is what the rendering test looks for.
const Text kRtf = u"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 {\\b Terms} of use.\\par Second line.}";

int width(const RECT& r) {
    return r.right - r.left;
}
int height(const RECT& r) {
    return r.bottom - r.top;
}

// A rectangle in dialog units as the layout builds it: each coordinate is a sum of
// lengths (margins, control sizes, gaps) that are converted to pixels one by one, as
// the layout converts them.
struct Golden {
    int id;
    std::vector<int> x;  // lengths whose sum is the left edge (negative: subtracted)
    std::vector<int> y;
    // Also in dialog units. The entry for the client area leaves both at 0, because there the sums
    // of x and y are themselves the expected size.
    int width;
    int height;
};

// Maps the absolute length and puts the sign back afterwards, so a subtracted -40 takes away
// exactly as many pixels as a 40 unit button is wide, whatever the rounding.
int widthInPixels(HWND dialog, int units) {
    RECT r{0, 0, std::abs(units), 0};
    MapDialogRect(dialog, &r);
    return units < 0 ? -r.right : r.right;
}
// Separate from the width because dialog units differ by direction: 4 horizontal units make one
// average character width, 8 vertical units one character height.
int heightInPixels(HWND dialog, int units) {
    RECT r{0, 0, 0, std::abs(units)};
    MapDialogRect(dialog, &r);
    return units < 0 ? -r.bottom : r.bottom;
}

// Compares every control's client rectangle, the client size and the window's place
// (centred on the desktop) with the golden layout.
void expectLayout(HWND dialog, const std::vector<Golden>& controls, const Golden& client,
                  std::vector<std::string>& mismatches) {
    // Converts each part before adding, since rounding makes the order count. If 4 units were 6
    // pixels, a length of 5 would be 7.5, rounded to 8; two of them give 16 pixels, while 10 units
    // converted at once give 15.
    auto sum = [&](const std::vector<int>& parts, int (*convert)(HWND, int)) {
        int total = 0;
        for (int part : parts) total += convert(dialog, part);
        return total;
    };
    // Collects differences as text and does not stop at the first one. The caller compares the
    // list with an empty one after join(), so a failing run prints every rectangle that is off.
    auto check = [&](const char* what, int id, const RECT& got, const RECT& want) {
        if (got.left != want.left || got.top != want.top || got.right != want.right || got.bottom != want.bottom) {
            char line[200];
            std::snprintf(line, sizeof line, "%s %d: (%ld,%ld)-(%ld,%ld), expected (%ld,%ld)-(%ld,%ld)", what, id,
                          got.left, got.top, got.right, got.bottom, want.left, want.top, want.right, want.bottom);
            mismatches.push_back(line);
        }
    };
    for (const Golden& g : controls) {
        // Left and top come from the lists; right and bottom add the converted size, so the size
        // is rounded separately from the position.
        const int left = sum(g.x, widthInPixels);
        const int top = sum(g.y, heightInPixels);
        check("control", g.id, kelvane::testing::controlRect(dialog, g.id),
              RECT{left, top, left + widthInPixels(dialog, g.width), top + heightInPixels(dialog, g.height)});
    }
    RECT inside{};
    GetClientRect(dialog, &inside);
    // The origin of a client area is (0,0), so the two sums are its width and height.
    check("client", 0, inside, RECT{0, 0, sum(client.x, widthInPixels), sum(client.y, heightInPixels)});
    RECT frame{}, desktop{};
    GetWindowRect(dialog, &frame);
    GetWindowRect(GetDesktopWindow(), &desktop);
    const LONG w = frame.right - frame.left, h = frame.bottom - frame.top;
    // Halves are cut off by integer division: a window 501 pixels wide on a 1920 pixel desktop
    // starts at 1419 / 2 = 709. The dialog has to round the same way to match.
    const LONG left = (desktop.right - desktop.left - w) / 2, top = (desktop.bottom - desktop.top - h) / 2;
    check("window", 0, frame, RECT{left, top, left + w, top + h});
}

// One way to end a dialog and the answer show() must then give. The notice tests use it too.
struct EndCase {
    const char* name;
    std::function<void(HWND)> end;
    bool accepted;
};

TEST(LicenceDialog, AcceptIsTheOnlyWayToAccept) {
    const EndCase cases[] = {
        {"accept button", [](HWND h) { click(h, LicenceDialog::kAccept); }, true},
        {"decline button", [](HWND h) { click(h, LicenceDialog::kDecline); }, false},
        {"escape key", [](HWND h) { kelvane::testing::pressEscape(h); }, false},
        {"close box", [](HWND h) { kelvane::testing::pressCloseBox(h); }, false},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool openAfterUnknown = false;
        DialogDriver driver(kTitle, [&](HWND h) {
            SendMessageW(h, WM_COMMAND, MAKEWPARAM(10, BN_CLICKED), 0);  // the description: no command
            openAfterUnknown = IsWindow(h) != FALSE;
            // Comes last because the dialog is gone afterwards.
            c.end(h);
        });
        // A new dialog for each case, so no answer carries over from the case before.
        LicenceDialog dialog(sampleEula(kRtf));
        EXPECT_EQ(dialog.show(), c.accepted);
        driver.join();
        EXPECT_TRUE(driver.handled());
        EXPECT_TRUE(openAfterUnknown);
    }
}

TEST(LicenceDialog, RichTextLicenceIsRenderedNotShownAsSource) {
    std::wstring shown, description;
    int focused = 0;
    LONG exStyle = 0;
    DialogDriver driver(kTitle, [&](HWND h) {
        shown = controlText(h, LicenceDialog::kLicence);
        description = controlText(h, LicenceDialog::kDescription);
        focused = kelvane::testing::focusedControlId(h);
        exStyle = GetWindowLongW(h, GWL_EXSTYLE);
        click(h, LicenceDialog::kDecline);
    });
    LicenceDialog dialog(sampleEula(kRtf));
    dialog.show();
    driver.join();
    ASSERT_TRUE(driver.handled());
    // Raw source in the text would mean that the control took the RTF as plain characters.
    EXPECT_EQ(shown.find(L"\\rtf"), std::wstring::npos) << "raw RTF in the control";
    EXPECT_NE(shown.find(L"Terms of use."), std::wstring::npos);
    EXPECT_NE(shown.find(L"Second line."), std::wstring::npos);
    EXPECT_EQ(description, L"Please review and accept the agreement.");
    // The focus starts on the licence, not on a button, which fits its place as first control in
    // the template.
    EXPECT_EQ(focused, LicenceDialog::kLicence);
    EXPECT_NE(exStyle & WS_EX_TOPMOST, 0);
}

TEST(LicenceDialog, LicenceIsShownFromItsFirstLine) {
    // Eighty wrapping clauses make the text far longer than the control, so a view left scrolled
    // down after filling would show up in the checks below.
    const Text longRtf = u"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs28 {\\b Heading}\\fs20\\par " + [] {
        Text body;
        for (int i = 0; i < 80; ++i) body += u"Clause of the agreement that wraps over the line. ";
        return body;
    }() + u"\\par}";
    // -1 is neither of the expected values, so an answer that was never fetched cannot pass for 0.
    LRESULT firstLine = -1, charAtTop = -1;
    DialogDriver driver(kTitle, [&](HWND h) {
        HWND licence = GetDlgItem(h, LicenceDialog::kLicence);
        firstLine = SendMessageW(licence, EM_GETFIRSTVISIBLELINE, 0, 0);
        POINTL topLeft{3, 3};
        // A rich-edit control takes a pointer to the point here and returns the index of the
        // nearest character. The pointer is usable because the dialog lives in this process.
        // Together with the first visible line it shows that the very start of the text is at the
        // top.
        charAtTop = SendMessageW(licence, EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&topLeft));
        click(h, LicenceDialog::kDecline);
    });
    LicenceDialog dialog(sampleEula(longRtf));
    dialog.show();
    driver.join();
    ASSERT_TRUE(driver.handled());
    EXPECT_EQ(firstLine, 0);
    EXPECT_EQ(charAtTop, 0);
}

TEST(LicenceDialog, LicenceThatIsNotRichTextIsShownAsPlainText) {
    std::wstring shown;
    DialogDriver driver(kTitle, [&](HWND h) {
        shown = controlText(h, LicenceDialog::kLicence);
        click(h, LicenceDialog::kDecline);
    });
    LicenceDialog dialog(sampleEula(u"Plain terms {not rtf}"));
    dialog.show();
    driver.join();
    EXPECT_TRUE(driver.handled());
    // Nothing may be lost or interpreted: the braces, which group text in RTF, must appear as
    // typed.
    EXPECT_EQ(shown, L"Plain terms {not rtf}");
}

// Relies on this executable carrying no program icon. The dialog must work as usual, so accepting
// still returns true, and the failure goes to the log only.
TEST(LicenceDialog, MissingIconOnlyCostsTheIconAndIsLoggedAsWarning) {
    kelvane::testing::ScopedLogCapture capture;
    DialogDriver driver(kTitle, [](HWND h) { click(h, LicenceDialog::kAccept); });
    LicenceDialog dialog(sampleEula(kRtf));
    EXPECT_TRUE(dialog.show());
    driver.join();
    EXPECT_TRUE(driver.handled());
    // Needed because the checks inside the loop would also pass if the log held no such entry at
    // all.
    bool warned = false;
    for (const LogEntry& e : capture.entries()) {
        if (e.description == u"When loading icon: ") {
            warned = true;
            EXPECT_EQ(e.level, Level::Warning);
            EXPECT_TRUE(e.message.isFailure());
        }
    }
    EXPECT_TRUE(warned);
}

TEST(LicenceDialog, ResizingBelowTheLayoutIsStoppedAtTheMinimum) {
    RECT initial{}, proposed{}, cornerProposed{};
    LRESULT answered = 0, cornerAnswered = 0;
    DialogDriver driver(kTitle, [&](HWND h) {
        GetWindowRect(h, &initial);
        // Drag the left edge far to the right, leaving 50 pixels.
        proposed = RECT{initial.right - 50, initial.top, initial.right, initial.bottom};
        // WM_SIZING passes the proposed window rectangle in screen coordinates, and the dialog
        // corrects it in place; TRUE tells Windows that it did. WMSZ_LEFT names the edge being
        // dragged, so only the left side may move back.
        answered = SendMessageW(h, WM_SIZING, WMSZ_LEFT, reinterpret_cast<LPARAM>(&proposed));
        // Dragging the bottom right corner is the mirror case: 60 x 30 is too small both ways, and
        // right and bottom must give way while left and top stay.
        cornerProposed = RECT{initial.left, initial.top, initial.left + 60, initial.top + 30};
        cornerAnswered = SendMessageW(h, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&cornerProposed));
        click(h, LicenceDialog::kDecline);
    });
    LicenceDialog dialog(sampleEula(kRtf));
    dialog.show();
    driver.join();
    ASSERT_TRUE(driver.handled());
    // The dialog was made at its minimum size, so the minimum is the initial size.
    EXPECT_EQ(answered, TRUE);
    EXPECT_EQ(proposed.right, initial.right) << "the right edge stays";
    // The width has to grow from the proposed 50 pixels back to the initial one, which with a
    // fixed right edge means that the left edge moved.
    EXPECT_EQ(width(proposed), width(initial));
    EXPECT_EQ(proposed.top, initial.top);
    EXPECT_EQ(height(proposed), height(initial));
    EXPECT_EQ(cornerAnswered, TRUE);
    EXPECT_EQ(cornerProposed.left, initial.left);
    EXPECT_EQ(cornerProposed.top, initial.top);
    EXPECT_EQ(width(cornerProposed), width(initial));
    EXPECT_EQ(height(cornerProposed), height(initial));
}

TEST(LicenceDialog, DraggingTheFrameSmallerStopsAtTheMinimumAndLargerGrowsTheLicence) {
    // Skips before a driver is created, so no thread is left waiting for a dialog that never
    // opens.
    if (!kelvane::testing::haveRealDisplay()) GTEST_SKIP() << "needs real mouse input (with_display)";
    RECT initial{}, afterShrink{}, afterGrow{}, licence0{}, licence1{};
    bool shrinkLoop = false, growLoop = false;
    DialogDriver driver(kTitle, [&](HWND h) {
        GetWindowRect(h, &initial);
        licence0 = controlRect(h, LicenceDialog::kLicence);
        // Two pixels inside the outer corner, where the sizing border is.
        const POINT corner{initial.right - 2, initial.bottom - 2};
        shrinkLoop = kelvane::testing::dragMouse(h, corner, POINT{corner.x - 250, corner.y - 200});
        GetWindowRect(h, &afterShrink);
        // Measured again because the second drag has to start at the corner the window has now.
        const POINT corner2{afterShrink.right - 2, afterShrink.bottom - 2};
        growLoop = kelvane::testing::dragMouse(h, corner2, POINT{corner2.x + 80, corner2.y + 50});
        GetWindowRect(h, &afterGrow);
        licence1 = controlRect(h, LicenceDialog::kLicence);
        click(h, LicenceDialog::kDecline);
    });
    LicenceDialog dialog(sampleEula(kRtf));
    dialog.show();
    driver.join();
    ASSERT_TRUE(driver.handled());
    // Without this check a drag that never began would look the same as one stopped at the
    // minimum.
    ASSERT_TRUE(shrinkLoop) << "the corner did not start a resize";
    EXPECT_EQ(afterShrink.left, initial.left);
    EXPECT_EQ(afterShrink.top, initial.top);
    EXPECT_EQ(width(afterShrink), width(initial));
    EXPECT_EQ(height(afterShrink), height(initial));
    ASSERT_TRUE(growLoop);
    const int grownWidth = width(afterGrow) - width(initial);
    const int grownHeight = height(afterGrow) - height(initial);
    EXPECT_GT(grownWidth, 0);
    EXPECT_GT(grownHeight, 0);
    // The frame keeps its thickness, so the window's growth equals the client area's, and the
    // licence must take up all of it.
    EXPECT_EQ(width(licence1) - width(licence0), grownWidth);
    EXPECT_EQ(height(licence1) - height(licence0), grownHeight);
}

TEST(LicenceDialog, EnlargingGivesAllExtraSpaceToTheLicence) {
    RECT licence0{}, licence1{}, text0{}, text1{}, accept0{}, accept1{}, decline0{}, decline1{}, client0{};
    DialogDriver driver(kTitle, [&](HWND h) {
        licence0 = controlRect(h, LicenceDialog::kLicence);
        text0 = controlRect(h, LicenceDialog::kDescription);
        accept0 = controlRect(h, LicenceDialog::kAccept);
        decline0 = controlRect(h, LicenceDialog::kDecline);
        GetClientRect(h, &client0);
        RECT w;
        GetWindowRect(h, &w);
        // Returns after the dialog has handled its new size, so the rectangles read next are those
        // of the new layout. The position is left alone; only the size grows, by 120 and 70.
        SetWindowPos(h, nullptr, 0, 0, width(w) + 120, height(w) + 70, SWP_NOMOVE | SWP_NOZORDER);
        licence1 = controlRect(h, LicenceDialog::kLicence);
        text1 = controlRect(h, LicenceDialog::kDescription);
        accept1 = controlRect(h, LicenceDialog::kAccept);
        decline1 = controlRect(h, LicenceDialog::kDecline);
        click(h, LicenceDialog::kDecline);
    });
    LicenceDialog dialog(sampleEula(kRtf));
    dialog.show();
    driver.join();
    ASSERT_TRUE(driver.handled());

    EXPECT_EQ(width(licence1), width(licence0) + 120);
    EXPECT_EQ(height(licence1), height(licence0) + 70);
    EXPECT_EQ(licence1.left, licence0.left);
    EXPECT_EQ(licence1.top, licence0.top);
    EXPECT_EQ(text1.left, text0.left);
    // The description stretches in neither direction, although the column it stands in gets wider.
    EXPECT_EQ(width(text1), width(text0));
    EXPECT_EQ(height(text1), height(text0));
    // The buttons keep their size and stay at the bottom right.
    EXPECT_EQ(width(accept1), width(accept0));
    EXPECT_EQ(height(accept1), height(accept0));
    EXPECT_EQ(accept1.left, accept0.left + 120);
    EXPECT_EQ(accept1.top, accept0.top + 70);
    EXPECT_EQ(decline1.left, decline0.left + 120);
    // Pins the order of the buttons: decline on the left, accept on the right.
    EXPECT_LT(decline0.right, accept0.left);
    EXPECT_EQ(client0.right - accept0.right, licence0.left) << "accept ends at the right margin";
}

TEST(LicenceDialog, LayoutInDialogUnitsIsTheGoldenOneAndTheWindowIsCentred) {
    // Margins 8, the description 300 x 20 above the licence 300 x 150, a gap of 14, and
    // the 40 x 14 buttons at the right with 5 between them.
    const std::vector<Golden> controls = {
        {LicenceDialog::kDescription, {8}, {8}, 300, 20},
        {LicenceDialog::kLicence, {8}, {8, 20}, 300, 150},
        {LicenceDialog::kDecline, {8, 300, -40, -5, -40}, {8, 20, 150, 14}, 40, 14},
        {LicenceDialog::kAccept, {8, 300, -40}, {8, 20, 150, 14}, 40, 14},
    };
    // In units the client area is 8 + 300 + 8 = 316 wide and 8 + 20 + 150 + 14 + 14 + 8 = 214
    // high; the second 14 is the height of the buttons.
    const Golden client{0, {8, 300, 8}, {8, 20, 150, 14, 14, 8}, 0, 0};
    std::vector<std::string> mismatches;
    DialogDriver driver(kTitle, [&](HWND h) {
        expectLayout(h, controls, client, mismatches);
        click(h, LicenceDialog::kDecline);
    });
    LicenceDialog dialog(sampleEula(kRtf));
    dialog.show();
    driver.join();
    ASSERT_TRUE(driver.handled());
    EXPECT_EQ(mismatches, std::vector<std::string>{});
}

TEST(LicenceDialog, TemplateHasTheControlsInOrder) {
    // Builds the template without opening a window, so no driver is needed.
    DialogTemplate t = LicenceDialog(sampleEula(kRtf)).buildTemplate();
    // Stops the test on a wrong count, since the lines below index up to 3.
    ASSERT_EQ(t.controls().size(), 4u);
    // The licence comes first although the description stands above it on screen. Keyboard order
    // follows the template, not the position, so reordering the controls changes it.
    EXPECT_EQ(t.controls()[0].id, LicenceDialog::kLicence);
    EXPECT_EQ(t.controls()[0].style, 0x50A10804u);
    EXPECT_EQ(t.controls()[1].id, LicenceDialog::kDescription);
    EXPECT_EQ(t.controls()[2].id, LicenceDialog::kDecline);
    EXPECT_EQ(t.controls()[3].id, LicenceDialog::kAccept);
    EXPECT_EQ(t.controls()[3].style, 0x50010001u);
    EXPECT_EQ(t.style(), 0x90CD00C8u);
    EXPECT_EQ(t.extendedStyle(), 0x8u);
    EXPECT_EQ(t.title(), u"Licence probe");
}

// Each notice in these tests is given the same text as its caption, which is how the driver finds
// it.
constexpr wchar_t kNoticeCaption[] = L"Notice probe";

TEST(KoreanNotice, InstallIsTheOnlyWayToChooseInstalling) {
    const EndCase cases[] = {
        {"install button", [](HWND h) { click(h, KoreanNoticeDialog::kInstall); }, true},
        {"cancel button", [](HWND h) { click(h, KoreanNoticeDialog::kCancel); }, false},
        {"escape key", [](HWND h) { kelvane::testing::pressEscape(h); }, false},
        {"close box", [](HWND h) { kelvane::testing::pressCloseBox(h); }, false},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's action is the whole callback here; nothing has to be measured before the
        // notice closes.
        DialogDriver driver(kNoticeCaption, c.end);
        KoreanNoticeDialog dialog(u"Notice probe");
        EXPECT_EQ(dialog.show(), c.accepted);
        driver.join();
        EXPECT_TRUE(driver.handled());
    }
}

TEST(KoreanNotice, LayoutInDialogUnitsIsTheGoldenOneAndTheWindowIsCentred) {
    // Margins 8, the text 285 x 32, and right below it the two 50 x 14 buttons with 5
    // between them, centred: (285 - 105) / 2 = 90 on either side.
    const std::vector<Golden> controls = {
        {KoreanNoticeDialog::kText, {8}, {8}, 285, 32},
        {KoreanNoticeDialog::kInstall, {8, 90}, {8, 32}, 50, 14},
        {KoreanNoticeDialog::kCancel, {8, 90, 50, 5}, {8, 32}, 50, 14},
    };
    // The client area comes to 8 + 285 + 8 = 301 by 8 + 32 + 14 + 8 = 62 units.
    const Golden client{0, {8, 285, 8}, {8, 32, 14, 8}, 0, 0};
    std::vector<std::string> mismatches;
    DialogDriver driver(kNoticeCaption, [&](HWND h) {
        expectLayout(h, controls, client, mismatches);
        click(h, KoreanNoticeDialog::kCancel);
    });
    KoreanNoticeDialog dialog(u"Notice probe");
    dialog.show();
    driver.join();
    ASSERT_TRUE(driver.handled());
    EXPECT_EQ(mismatches, std::vector<std::string>{});
}

TEST(KoreanNotice, DraggingTheFrameDoesNotResizeIt) {
    if (!kelvane::testing::haveRealDisplay()) GTEST_SKIP() << "needs real mouse input (with_display)";
    RECT before{}, after{};
    DialogDriver driver(kNoticeCaption, [&](HWND h) {
        GetWindowRect(h, &before);
        const POINT corner{before.right - 2, before.bottom - 2};
        // The result is ignored, because no resize is expected to begin; what counts is that the
        // size afterwards is unchanged.
        kelvane::testing::dragMouse(h, corner, POINT{corner.x + 120, corner.y + 90});
        GetWindowRect(h, &after);
        click(h, KoreanNoticeDialog::kCancel);
    });
    KoreanNoticeDialog dialog(u"Notice probe");
    dialog.show();
    driver.join();
    ASSERT_TRUE(driver.handled());
    EXPECT_EQ(width(after), width(before));
    EXPECT_EQ(height(after), height(before));
}

TEST(KoreanNotice, FixedSizeWithButtonsCentredBelowTheText) {
    LONG style = 0;
    RECT client{}, install{}, cancel{}, text{};
    std::wstring shown;
    int focused = 0;
    DialogDriver driver(kNoticeCaption, [&](HWND h) {
        style = GetWindowLongW(h, GWL_STYLE);
        GetClientRect(h, &client);
        install = controlRect(h, KoreanNoticeDialog::kInstall);
        cancel = controlRect(h, KoreanNoticeDialog::kCancel);
        text = controlRect(h, KoreanNoticeDialog::kText);
        shown = controlText(h, KoreanNoticeDialog::kText);
        focused = kelvane::testing::focusedControlId(h);
        click(h, KoreanNoticeDialog::kCancel);
    });
    KoreanNoticeDialog dialog(u"Notice probe");
    dialog.show();
    driver.join();
    ASSERT_TRUE(driver.handled());
    // Without a sizing frame and a maximise button the user has neither of the usual ways to
    // change the size.
    EXPECT_EQ(style & WS_THICKFRAME, 0);
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
    EXPECT_GE(install.top, text.bottom);
    EXPECT_EQ(install.top, cancel.top);
    EXPECT_LT(install.right, cancel.left) << "install on the left";
    const int leftSpace = install.left - text.left;
    const int rightSpace = text.right - cancel.right;
    // One pixel of difference is allowed, since an odd remainder cannot be split evenly: 181
    // pixels become 90 and 91.
    EXPECT_LE(std::abs(leftSpace - rightSpace), 1) << leftSpace << " vs " << rightSpace;
    EXPECT_GT(leftSpace, 0);
    EXPECT_EQ(focused, KoreanNoticeDialog::kInstall);
    // Two line breaks mean three lines of text.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), L'\n'), 2);
    EXPECT_NE(shown.find(L"Microsoft Silverlight 2.0"), std::wstring::npos);
}

// The notice's wording is fixed in the program; each control must show it exactly, in
// Korean whatever the user's language, with the caption it was given as the title.
TEST(KoreanNotice, ShowsTheFixedKoreanTextsUnderTheGivenCaption) {
    struct Shown {
        int id;
        const wchar_t* text;
    };
    const Shown expected[] = {
        {KoreanNoticeDialog::kText,
         L"Quenbrook \uC2A4\uD2B8\uB9AC\uBC0D \uC11C\uBE44\uC2A4 \uD504\uB85C\uADF8\uB7A8 "
         L"\uC124\uCE58\uB97C \uC644\uB8CC\uD588\uC2B5\uB2C8\uB2E4.\n"
         L"\uB77C\uC774\uBE0C \uC911\uACC4\uB97C \uBCF4\uC2DC\uB824\uBA74 Microsoft Silverlight 2.0\uB3C4 "
         L"\uD568\uAED8 \uC124\uCE58\uD558\uC154\uC57C \uD569\uB2C8\uB2E4.\n"
         L"\uC774\uC5B4\uC11C \uC124\uCE58\uD558\uC2DC\uACA0\uC2B5\uB2C8\uAE4C?"},
        {KoreanNoticeDialog::kInstall, L"\uC124\uCE58\uD558\uAE30"},  // Install
        {KoreanNoticeDialog::kCancel, L"\uCDE8\uC18C"},               // Cancel
    };
    std::vector<std::wstring> shown;
    wchar_t title[256] = {};
    // All bits of -1 are set, so the topmost check below would fail if the callback had not stored
    // the real style.
    LONG_PTR extendedStyle = -1;
    DialogDriver driver(kNoticeCaption, [&](HWND h) {
        GetWindowTextW(h, title, 256);
        extendedStyle = GetWindowLongPtrW(h, GWL_EXSTYLE);
        // Read in the order of `expected`, so that index i names the same control in both lists.
        for (const Shown& s : expected) shown.push_back(controlText(h, s.id));
        click(h, KoreanNoticeDialog::kCancel);
    });
    KoreanNoticeDialog dialog(u"Notice probe");
    dialog.show();
    driver.join();
    ASSERT_TRUE(driver.handled());
    EXPECT_EQ(std::wstring(title), kNoticeCaption);
    EXPECT_EQ(extendedStyle & WS_EX_TOPMOST, 0) << "only the licence dialog stays on top";
    // Stops on a different count, because the loop uses one index for both lists.
    ASSERT_EQ(shown.size(), std::size(expected));
    for (size_t i = 0; i < shown.size(); ++i) {
        // Names the control id in a failure message, as the texts alone would not tell which
        // control was wrong.
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(shown[i], expected[i].text);
    }
}

}  // namespace
}  // namespace kelvane::ui
