#include "ui/dialog_win.h"

#include <exception>
#include <vector>

#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "core/monitor.h"
#include "platform/errors_win.h"
#include "platform/wide_win.h"

namespace kelvane::ui {

namespace {

// Ties a dialog's window to its DialogWindow. Counted users: showModal (1), the window
// (1, from WM_INITDIALOG to WM_DESTROY) and each message being handled (1). The object
// is kept in the live list while the count is above 0.
struct WindowLink {
    // Not owned: the DialogWindow must outlive the showModal call that uses it.
    DialogWindow* object = nullptr;
    int32_t users = 0;
    std::exception_ptr failure;  // the first failure of init() or command()
};

Monitor& liveLock() {
    static Monitor* lock = new Monitor();  // used until the process ends
    return *lock;
}

// The reference is to shared state, so callers hold liveLock() for as long as they use it.
std::vector<DialogWindow*>& liveDialogs() {
    static std::vector<DialogWindow*> live = [] {
        std::vector<DialogWindow*> v;
        v.reserve(10);
        return v;
    }();
    return live;
}

void registerLive(DialogWindow* object) {
    MonitorLock guard(liveLock());
    liveDialogs().push_back(object);
}

void unregisterLive(DialogWindow* object) {
    MonitorLock guard(liveLock());
    auto& live = liveDialogs();
    for (auto it = live.begin(); it != live.end(); ++it) {
        // Removes one entry per call, matching one registerLive; a pointer that is not in the list
        // changes nothing.
        if (*it == object) {
            live.erase(it);
            return;
        }
    }
}

// The engine's internal consistency check: logs and builds the failure.
AssertionFailure engineAssertion(const char* condition) {
    // Does not throw: the failure is returned and the caller decides whether to keep it.
    AssertionFailure failure(u"guiapi: " + ascii(condition));
    log(LogMessage(failure), u"Assertion failed", Level::Error, LogGroup::Assert);
    return failure;
}

// The link must already have a user. showModal's own count meets this for the whole run of the
// dialog.
void addUser(WindowLink* link) {
    if (link->users <= 0) {
        AssertionFailure failure = engineAssertion("wd->users>0");
        if (!link->failure) link->failure = std::make_exception_ptr(failure);
    }
    ++link->users;
}

// Removes one user; frees the link (and releases the object) at 0. Returns false when
// the link was freed.
bool removeUser(WindowLink* link) {
    if (link->users <= 0) {
        AssertionFailure failure = engineAssertion("wd->users>0");
        if (!link->failure) link->failure = std::make_exception_ptr(failure);
        return true;
    }
    if (--link->users == 0) {
        // Must come before the delete, because the object pointer is read from the link.
        unregisterLive(link->object);
        delete link;
        return false;
    }
    return true;
}

}  // namespace

// Reaches the private parts of DialogWindow for the dialog procedure.
class DialogEngine {
public:
    static INT_PTR CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static bool dispatch(WindowLink* link, HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    static bool sizing(DialogWindow& dialog, WPARAM edge, RECT* proposed);
};

INT_PTR CALLBACK DialogEngine::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* link = reinterpret_cast<WindowLink*>(GetWindowLongPtrW(window, DWLP_USER));
    if (link != nullptr) {
        addUser(link);
        if (message == WM_DESTROY) {
            SetWindowLongPtrW(window, DWLP_USER, 0);
            // The message's own user keeps the link; should the count have been wrong,
            // the link is gone and the message is not handled.
            if (!removeUser(link)) return FALSE;
        }
    } else {
        if (message != WM_INITDIALOG) return FALSE;
        link = reinterpret_cast<WindowLink*>(lParam);
        if (link == nullptr) {
            engineAssertion("w!=0");
            EndDialog(window, 0);
            return FALSE;
        }
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(link));
        link->object->window_ = window;
        link->users += 2;
    }

    LRESULT result = 0;
    bool handled = false;
    try {
        handled = dispatch(link, window, message, wParam, lParam, result);
    } catch (...) {
        // Failures cannot unwind through the window manager's frames: keep the first one
        // for showModal and end the dialog.
        if (!link->failure) link->failure = std::current_exception();
        EndDialog(window, 0);
        handled = true;
        result = 0;
    }
    if (handled) SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    removeUser(link);
    return handled ? TRUE : FALSE;
}

bool DialogEngine::dispatch(WindowLink* link, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT& result) {
    DialogWindow& dialog = *link->object;
    if (link->failure) {
        // The dialog is ending because of a failure; nothing of it runs any more.
        return false;
    }
    // Messages from 0xC000 up are registered by name at run time; they are answered with 0 and go
    // no further.
    if (message >= 0xC000) {
        result = 0;
        return true;
    }
    switch (message) {
        case WM_CREATE:
        case WM_DESTROY:
        case WM_TIMER:
        case WM_USER + 2:
        case WM_USER + 3:
        case WM_USER + 4:
            result = 0;
            return true;
        case WM_USER + 1: {
            POINT cursor;
            GetCursorPos(&cursor);
            result = 0;
            return true;
        }
        case WM_SIZE: {
            const int32_t width = LOWORD(lParam);
            const int32_t height = HIWORD(lParam);
            // A minimized window reports 0 by 0, which would collapse the layout. There is no root
            // until placeDialog has run.
            if (width > 0 && height > 0 && dialog.root_) dialog.root_->setBounds(0, 0, width, height);
            result = 1;
            return true;
        }
        case WM_INITDIALOG: {
            result = 0;
            // For WM_INITDIALOG, TRUE lets the dialog manager set the default focus and FALSE
            // keeps the focus init() has set. An init() that calls placeDialog therefore returns 0
            // to keep its choice.
            return dialog.init() != 0;
        }
        case WM_COMMAND:
            // The cast sign-extends, so an id of -1, sent as 0xFFFF, arrives as -1 again. The
            // notification code in the high word is not looked at, so command() runs for every
            // kind of notification.
            dialog.command(static_cast<int16_t>(LOWORD(wParam)));
            result = 0;
            return true;
        case WM_SIZING:
            if (sizing(dialog, wParam, reinterpret_cast<RECT*>(lParam))) {
                result = 1;
                return true;
            }
            return false;
        case WM_COPYDATA:
            // The installer acts on no kind it may receive: every kind is answered as
            // handled with 0 and its data is not read.
            result = 0;
            return true;
        default:
            (void)window;
            return false;
    }
}

// Keeps the user from dragging the window smaller than its layout's preferred size. The return
// value says whether the proposed rectangle was changed; Windows uses the changed one when the
// message is answered with 1.
bool DialogEngine::sizing(DialogWindow& dialog, WPARAM edge, RECT* proposed) {
    if (!dialog.root_ || proposed == nullptr) return false;
    LayoutSize preferred = dialog.root_->preferredSize();
    RECT minimum{0, 0, preferred.width, preferred.height};
    // Turns the client size into a window size. With a frame that adds 8 pixels left, right and
    // below and 31 above, 300 by 200 becomes (-8, -31, 308, 208), so the differences give 316 by
    // 239.
    if (!AdjustWindowRect(&minimum, dialog.layoutStyle_, FALSE)) platform::throwLastOsFailure();
    WindowRect rect{proposed->left, proposed->top, proposed->right, proposed->bottom};
    if (!clampToMinimumSize(static_cast<int32_t>(edge), rect, minimum.right - minimum.left,
                            minimum.bottom - minimum.top)) {
        return false;
    }
    *proposed = RECT{rect.left, rect.top, rect.right, rect.bottom};
    return true;
}

// Blocks until the dialog ends and returns the value given to endDialog. Template errors are
// thrown before a link exists, so nothing has to be undone for them.
intptr_t showModal(DialogWindow& dialog, const DialogTemplate& dialogTemplate, HWND owner) {
    const std::vector<uint8_t> bytes = dialogTemplate.bytes();
    // DialogBoxIndirectParamW needs the template 32-bit aligned.
    std::vector<uint32_t> aligned((bytes.size() + 3) / 4);
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(aligned.data()));

    // The first user is this function, so the link outlives WM_DESTROY and its failure can still
    // be read below.
    auto* link = new WindowLink{&dialog, 1, nullptr};
    registerLive(&dialog);
    const INT_PTR result =
        DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(aligned.data()), owner,
                                &DialogEngine::procedure, reinterpret_cast<LPARAM>(link));
    // Read straight after the call, before later calls can overwrite the thread's last error.
    const int32_t error = platform::lastError();
    // Copied out first, because removeUser may free the link.
    const std::exception_ptr failure = link->failure;
    removeUser(link);
    if (failure) std::rethrow_exception(failure);
    // DialogBoxIndirectParamW reports its own errors as 0 or -1, so a dialog must not end with
    // either value: it would surface here as an OsFailure.
    if (result == 0 || result == -1) platform::throwOsFailure(error);
    return result;
}

void endDialog(DialogWindow& dialog, intptr_t value) {
    // EndDialog only marks the dialog as ending; the window goes away after the procedure returns,
    // so the caller's remaining code still runs.
    if (!EndDialog(dialog.window(), value)) platform::throwLastOsFailure();
}

void placeDialog(DialogWindow& dialog, int32_t focusId, uint32_t style, LayoutItemPtr root) {
    // Root and style are stored first, since the MoveWindow below can send WM_SIZE and later
    // sizing needs both.
    dialog.root_ = std::move(root);
    dialog.layoutStyle_ = style;
    const LayoutSize size = dialog.root_->preferredSize();
    dialog.root_->setBounds(0, 0, size.width, size.height);

    RECT frame{0, 0, size.width, size.height};
    if (!AdjustWindowRect(&frame, style, FALSE)) platform::throwLastOsFailure();
    const int32_t width = frame.right - frame.left;
    const int32_t height = frame.bottom - frame.top;

    RECT desktop;
    if (!GetWindowRect(GetDesktopWindow(), &desktop)) platform::throwLastOsFailure();
    const int32_t desktopWidth = desktop.right - desktop.left;
    const int32_t desktopHeight = desktop.bottom - desktop.top;
    // Centres the window: 400 by 300 on a 1920 by 1080 desktop goes to (760, 390). A window larger
    // than the desktop gets a negative origin.
    if (!MoveWindow(dialog.window(), (desktopWidth - width) / 2, (desktopHeight - height) / 2, width, height, FALSE)) {
        platform::throwLastOsFailure();
    }
    HWND focus = GetDlgItem(dialog.window(), focusId);
    if (focus == nullptr) platform::throwLastOsFailure();
    SetFocus(focus);
}

void setDialogIcon(DialogWindow& dialog) {
    // LoadIconW returns a shared icon, so it is not destroyed here and one handle can serve both
    // sizes.
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource));
    if (icon == nullptr) platform::throwLastOsFailure();
    SendMessageW(dialog.window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    SendMessageW(dialog.window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

PixelSize dialogUnitsToPixels(const DialogWindow& dialog, int32_t width, int32_t height) {
    RECT r{0, 0, width, height};
    // The conversion depends on the dialog's font, so the same units can give different pixels in
    // another dialog.
    if (!MapDialogRect(dialog.window(), &r)) platform::throwLastOsFailure();
    return PixelSize{r.right - r.left, r.bottom - r.top};
}

int32_t dialogUnitsToPixelWidth(const DialogWindow& dialog, int32_t width) {
    return dialogUnitsToPixels(dialog, width, 0).width;
}

int32_t dialogUnitsToPixelHeight(const DialogWindow& dialog, int32_t height) {
    return dialogUnitsToPixels(dialog, 0, height).height;
}

std::shared_ptr<ControlItem> controlItem(const DialogWindow& dialog, int32_t controlId, LayoutSize size) {
    HWND control = GetDlgItem(dialog.window(), controlId);
    if (control == nullptr) platform::throwLastOsFailure();
    // The item holds the control's window handle, looked up once here. It should be laid out only
    // while the dialog exists; afterwards MoveWindow fails and setting the bounds throws.
    return std::make_shared<ControlItem>(size, [control](const Bounds& b) {
        if (!MoveWindow(control, b.x, b.y, b.width, b.height, TRUE)) platform::throwLastOsFailure();
        if (!InvalidateRect(control, nullptr, FALSE)) platform::throwLastOsFailure();
    });
}

std::shared_ptr<ControlItem> controlItemInDialogUnits(const DialogWindow& dialog, int32_t controlId, int32_t width,
                                                      int32_t height, bool stretchHorizontally,
                                                      bool stretchVertically) {
    // Only the size is converted; the stretch flags pass through unchanged.
    const PixelSize pixels = dialogUnitsToPixels(dialog, width, height);
    return controlItem(dialog, controlId,
                       LayoutSize{pixels.width, pixels.height, stretchHorizontally, stretchVertically});
}

void setItemText(const DialogWindow& dialog, int32_t controlId, TextView text) {
    const std::wstring wide = platform::wide(text);
    if (!SetDlgItemTextW(dialog.window(), controlId, wide.c_str())) platform::throwLastOsFailure();
}

// Counts dialogs from before their window is created until the last user of their link is gone.
size_t liveDialogCount() {
    MonitorLock guard(liveLock());
    return liveDialogs().size();
}

}  // namespace kelvane::ui
