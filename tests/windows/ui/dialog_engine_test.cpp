/*
 * Opens real modal dialogs and message boxes and checks what their caller gets back: end values,
 * exceptions, layout and answers to messages. showModal blocks, so a test that has to act on the
 * open window first creates a DialogDriver with the caption to look for and a callback. The
 * callback stores what it sees in locals captured by reference and then presses a button. The test
 * reads those locals only after join(), with handled() as the check that the callback did its
 * part. Where the dialog fails or ends by itself, no driver is used.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "capture_sender.h"
#include "core/failure.h"
#include "dialog_driver.h"
#include "test_thread.h"
#include "ui/dialog_win.h"
#include "ui/messages_win.h"

namespace kelvane::ui {
namespace {

using kelvane::testing::click;
using kelvane::testing::controlRect;
using kelvane::testing::DialogDriver;

constexpr int kLabel = 1;
// command() ends the dialog for this id only. The ids 555 and 7 that tests send belong to no
// control in the template, so they reach command() without ending anything by themselves.
constexpr int kEnd = 100;
// The driver looks for this caption, so it has to match the title given in makeTemplate.
constexpr wchar_t kCaption[] = L"Engine probe";

// A small resizable dialog: a stretching label above a button that ends it with 42.
class ProbeDialog : public DialogWindow {
public:
    // Runs first in init(), before the layout is built, so a hook that throws leaves init() before
    // placeDialog.
    std::function<void()> duringInit;
    // Runs after the id is recorded and before the check for kEnd, so a throwing hook still leaves
    // its id in `commands`.
    std::function<void(int32_t)> duringCommand;
    std::vector<int32_t> commands;

    static DialogTemplate makeTemplate() {
        // The same style value goes to placeDialog in init(); change the two together.
        DialogTemplate t(u"Engine probe", 0x90CD00C8u);
        t.add(staticText(kLabel, u"Label"));
        t.add(pushButton(kEnd, u"End"));
        return t;
    }

protected:
    intptr_t init() override {
        if (duringInit) duringInit();
        auto column = std::make_shared<Column>();
        // The two trailing flags are what sets the stretching label apart from the button, which
        // keeps its 40 x 14 units.
        column->add(controlItemInDialogUnits(*this, kLabel, 100, 40, true, true));
        column->add(controlItemInDialogUnits(*this, kEnd, 40, 14));
        // The margin of 10 on each side explains the width expected in the size test: 600 - 2 * 10
        // = 580 pixels for the label. kEnd is also the control that the first test expects to have
        // the focus.
        placeDialog(*this, kEnd, 0x90CD00C8u, std::make_shared<Margin>(column, 10, 10));
        return 0;
    }
    void command(int32_t id) override {
        commands.push_back(id);
        if (duringCommand) duringCommand(id);
        if (id == kEnd) endDialog(*this, 42);
    }
};

TEST(DialogEngine, ShowModalReturnsTheEndValueAndUnknownCommandsLeaveTheDialogOpen) {
    ProbeDialog dialog;
    bool openAfterUnknown = false;
    int focused = 0;
    DialogDriver driver(kCaption, [&](HWND h) {
        focused = kelvane::testing::focusedControlId(h);
        // SendMessageW returns only after the dialog has dealt with the command, so the next line
        // sees its effect.
        SendMessageW(h, WM_COMMAND, MAKEWPARAM(555, BN_CLICKED), 0);
        openAfterUnknown = IsWindow(h) && IsWindowVisible(h);
        click(h, kEnd);
    });
    // The driver must exist before this call, which does not return until the callback has pressed
    // kEnd.
    EXPECT_EQ(showModal(dialog, ProbeDialog::makeTemplate(), nullptr), 42);
    driver.join();
    EXPECT_TRUE(driver.handled());
    EXPECT_TRUE(openAfterUnknown);
    EXPECT_EQ(focused, kEnd);
    EXPECT_EQ(dialog.commands, (std::vector<int32_t>{555, kEnd}));
    EXPECT_EQ(liveDialogCount(), 0u);
}

TEST(DialogEngine, SizeMessageLaysOutOnlyWithAPositiveWidthAndHeight) {
    ProbeDialog dialog;
    RECT before{}, afterMinimise{}, afterResize{};
    DialogDriver driver(kCaption, [&](HWND h) {
        before = controlRect(h, kLabel);
        SendMessageW(h, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
        // One positive side is not enough: here the height is 400 but the width 0, so the label
        // must still keep its first size.
        SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(0, 400));
        afterMinimise = controlRect(h, kLabel);
        // Width is the low word, height the high one. The message is sent by hand and the window
        // itself keeps its size, so the label can reach 580 pixels only if the layout takes its
        // size from the message.
        SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(600, 400));
        afterResize = controlRect(h, kLabel);
        click(h, kEnd);
    });
    showModal(dialog, ProbeDialog::makeTemplate(), nullptr);
    driver.join();
    ASSERT_TRUE(driver.handled());
    EXPECT_EQ(afterMinimise.right - afterMinimise.left, before.right - before.left);
    EXPECT_EQ(afterMinimise.bottom - afterMinimise.top, before.bottom - before.top);
    EXPECT_EQ(afterResize.right - afterResize.left, 600 - 20);
    EXPECT_GT(afterResize.bottom - afterResize.top, before.bottom - before.top);
}

// No driver is needed: the hook throws before the dialog could wait for input, and showModal has
// to come back by itself. The try block replaces EXPECT_THROW because the failure's text is
// checked too.
TEST(DialogEngine, FailureDuringInitEndsTheDialogAndReachesTheCaller) {
    ProbeDialog dialog;
    dialog.duringInit = [] { throw RuntimeFailure(u"broken init"); };
    try {
        showModal(dialog, ProbeDialog::makeTemplate(), nullptr);
        // Reached only when nothing was thrown; without it a swallowed failure would pass
        // unnoticed.
        ADD_FAILURE() << "showModal returned";
    } catch (const RuntimeFailure& failure) {
        EXPECT_EQ(failure.messageOrEmpty(), u"broken init");
    }
    EXPECT_EQ(liveDialogCount(), 0u);
}

TEST(DialogEngine, FailureDuringACommandEndsTheDialogAndReachesTheCaller) {
    ProbeDialog dialog;
    dialog.duringCommand = [](int32_t id) {
        if (id == 7) throw FormatError(u"bad command");
    };
    // kEnd is never pressed here, so only the exception can end the dialog. It starts inside the
    // handling of a window message and must still arrive at showModal's caller with its own type.
    DialogDriver driver(kCaption, [](HWND h) { click(h, 7); });
    EXPECT_THROW(showModal(dialog, ProbeDialog::makeTemplate(), nullptr), FormatError);
    driver.join();
    EXPECT_TRUE(driver.handled());
    EXPECT_EQ(dialog.commands, (std::vector<int32_t>{7}));
    EXPECT_EQ(liveDialogCount(), 0u);
}

TEST(DialogEngine, DialogWithAnUnknownControlClassRaisesOsFailure) {
    ProbeDialog dialog;
    DialogTemplate t(u"Broken", 0x90C800C8u);
    DialogControl c = staticText(kLabel, u"x");
    // Windows refuses to create a dialog when the class of one of its controls is not registered,
    // so there is never a window for a driver to find.
    c.windowClass = TemplateName(Text(u"NoSuchKelvaneClass"));
    t.add(c);
    EXPECT_THROW(showModal(dialog, t, nullptr), OsFailure);
    EXPECT_EQ(liveDialogCount(), 0u);
}

TEST(DialogEngine, DialogWithTheSystemFontStyleAloneIsCreated) {
    // DS_FIXEDSYS without DS_SETFONT: the template must not carry a font block.
    class Plain : public DialogWindow {
    protected:
        intptr_t init() override {
            // Finding the button shows that the template was read correctly up to its control. The
            // system expects a font block only with DS_SETFONT and would take a surplus one for
            // control data.
            text = GetDlgItem(window(), kEnd) != nullptr;
            // Ends the dialog from within init(), so showModal returns 9 with no driver and no
            // command.
            endDialog(*this, 9);
            return 1;
        }
        void command(int32_t) override {}

    public:
        bool text = false;
    } dialog;
    DialogTemplate t(u"Fixed system", 0x80C80008u);
    t.add(pushButton(kEnd, u"End"));
    EXPECT_EQ(showModal(dialog, t, nullptr), 9);
    EXPECT_TRUE(dialog.text);
}

TEST(DialogEngine, CopyDataOfEveryKindIsAnsweredWithoutClosingTheDialog) {
    ProbeDialog dialog;
    std::vector<intptr_t> results;
    std::vector<bool> timeouts;
    bool open = false;
    DialogDriver driver(kCaption, [&](HWND h) {
        // A truncated handle record, a stop request, a text without terminator.
        const std::pair<uint32_t, std::vector<uint8_t>> messages[] = {
            {3, {1, 2, 3}},
            {5, std::vector<uint8_t>(24, 0xFF)},
            {CopyDataKind::Stop, {}},
            {CopyDataKind::Text, {'a', 'b'}},
            {CopyDataKind::Url, {'h', 't'}},
            {99, {0}},
        };
        for (const auto& [kind, data] : messages) {
            // Starts false for each message, so one timeout cannot colour the next result.
            bool timedOut = false;
            results.push_back(sendCopyData(h, nullptr, kind, data, SMTO_ABORTIFHUNG, 5000, &timedOut));
            timeouts.push_back(timedOut);
        }
        open = IsWindow(h) != FALSE;
        click(h, kEnd);
    });
    EXPECT_EQ(showModal(dialog, ProbeDialog::makeTemplate(), nullptr), 42);
    driver.join();
    EXPECT_TRUE(driver.handled());
    EXPECT_TRUE(open);
    EXPECT_EQ(results, std::vector<intptr_t>(6, 0));
    // Checked beside the results because 0 alone is ambiguous: a send that times out returns 0 as
    // well, as the hung window test shows.
    EXPECT_EQ(timeouts, std::vector<bool>(6, false));
}

TEST(WindowFunctions, FindWindowAndItsProcessFindTheDialog) {
    ProbeDialog dialog;
    HWND found = nullptr, seen = nullptr;
    WindowOwner owner;
    DialogDriver driver(kCaption, [&](HWND h) {
        seen = h;
        // Without a class name the search goes by title alone. It has to run in the callback,
        // while the dialog is open.
        found = findWindow(std::nullopt, Text(u"Engine probe"));
        owner = windowProcessId(found);
        click(h, kEnd);
    });
    showModal(dialog, ProbeDialog::makeTemplate(), nullptr);
    driver.join();
    EXPECT_TRUE(driver.handled());
    EXPECT_EQ(found, seen);
    EXPECT_EQ(owner.processId, GetCurrentProcessId());
    // showModal creates the dialog on the thread that calls it, so the owner is the test's thread,
    // whichever thread asked.
    EXPECT_EQ(owner.threadId, GetCurrentThreadId());
}

TEST(WindowFunctions, FindWindowWithoutAMatchRaisesSystemError) {
    try {
        findWindow(Text(u"KelvaneNoSuchClass"), std::nullopt);
        ADD_FAILURE() << "found a window";
    } catch (const SystemError& failure) {
        EXPECT_EQ(failure.subject(), u"KelvaneNoSuchClass");
    }
}

// A window on its own thread, which then stops answering messages until released.
class HungWindow {
public:
    HungWindow()
        : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        // A window belongs to the thread that creates it, and messages sent from other threads
        // wait for that thread. Creating it here and then blocking is what makes it hang.
        thread_ = kelvane::testing::TestThread([this] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = DefWindowProcW;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"KelvaneHungProbe";
            RegisterClassW(&wc);
            window_ = CreateWindowExW(0, L"KelvaneHungProbe", L"hung", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
            // Set even if the window could not be created, so the constructor does not wait
            // forever; the test checks window() for null.
            SetEvent(ready_);
            WaitForSingleObject(release_, INFINITE);
            // DestroyWindow works only on the creating thread, so it cannot move to the
            // destructor.
            if (window_ != nullptr) DestroyWindow(window_);
        });
        // After this wait `window_` has been written, so window() can be read without a lock.
        WaitForSingleObject(ready_, INFINITE);
    }
    ~HungWindow() {
        // The order matters: release the thread, wait for its end, and only then close the events
        // it uses.
        SetEvent(release_);
        thread_.join();
        CloseHandle(release_);
        CloseHandle(ready_);
    }
    HWND window() const { return window_; }

private:
    HANDLE release_;
    HANDLE ready_;
    HWND window_ = nullptr;
    kelvane::testing::TestThread thread_;
};

TEST(WindowFunctions, CopyDataToAWindowThatDoesNotAnswerTimesOut) {
    HungWindow hung;
    ASSERT_NE(hung.window(), nullptr);
    bool timedOut = false;
    EXPECT_EQ(sendCopyData(hung.window(), nullptr, CopyDataKind::Stop, {}, SMTO_ABORTIFHUNG, 200, &timedOut), 0);
    EXPECT_TRUE(timedOut);
}

struct BoxCase {
    uint32_t type;
    int button;
    // The text expected after "Return values from message box was "; a button without a name there
    // appears as its number, such as "5" for IDIGNORE.
    const char16_t* logged;
};

TEST(MessageBoxes, LocalizedBoxReturnsTheButtonPressedAndLogsItsName) {
    const BoxCase cases[] = {
        {MessageBoxType::YesNoCancel, IDYES, u"Yes"},
        {MessageBoxType::YesNoCancel, IDNO, u"No"},
        {MessageBoxType::YesNoCancel, IDCANCEL, u"Cancel"},
        {MessageBoxType::AbortRetryIgnore, IDRETRY, u"Retry"},
        {MessageBoxType::AbortRetryIgnore, IDIGNORE, u"5"},
        {MessageBoxType::Ok | MessageBoxType::IconError, IDOK, u"Ok"},
    };
    InstallerContext context;
    context.groupName = u"TEST";
    // %1 becomes the group name, which gives the caption "Box probe TEST" that the driver waits
    // for and the text "AgainTEST?".
    context.texts = {{u"InstallDialogCaption", u"Box probe %1"}, {u"Reinstall", u"Again%1?"}};
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.button);
        // A new capture for each case, so the last entry belongs to this box.
        kelvane::testing::ScopedLogCapture capture;
        std::wstring text;
        DialogDriver driver(L"Box probe TEST", [&](HWND h) {
            // 0xFFFF is the id Windows gives the text control of a message box.
            text = kelvane::testing::controlText(h, 0xFFFF);
            click(h, c.button);
        });
        EXPECT_EQ(showMessage(context, LocalizedText::reinstall(u"TEST"), c.type, MessageBoxResult::Yes), c.button);
        driver.join();
        ASSERT_TRUE(driver.handled());
        EXPECT_EQ(text, L"AgainTEST?");
        // Stops here when nothing was logged, since back() needs at least one entry.
        ASSERT_FALSE(capture.entries().empty());
        EXPECT_EQ(capture.entries().back().message.textForm(), Text(u"Return values from message box was ") + c.logged);
    }
}

TEST(MessageBoxes, PlainMessageBoxReturnsTheButtonPressed) {
    DialogDriver driver(L"Plain probe", [](HWND h) { click(h, IDCANCEL); });
    EXPECT_EQ(messageBox(nullptr, u"An error occured", u"Plain probe", MB_OKCANCEL), IDCANCEL);
    driver.join();
    EXPECT_TRUE(driver.handled());
}

}  // namespace
}  // namespace kelvane::ui
