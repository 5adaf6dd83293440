// Drives a dialog of this process from a helper thread, as a user would: waits for the
// top-level window with the given caption, then runs the steps, which must end the
// dialog (a click on a button, Escape, the close box). A dialog that is still open five
// seconds after the steps is ended by force with kStuck, so that a dialog that ignores
// its buttons fails the test instead of hanging it.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "test_thread.h"

namespace kelvane::testing {

class DialogDriver {
public:
    DialogDriver(std::wstring caption, std::function<void(HWND)> steps)
        : thread_([this, caption = std::move(caption), steps = std::move(steps)] {
              for (int i = 0; i < 1000; ++i) {
                  HWND window = FindWindowW(L"#32770", caption.c_str());
                  if (window != nullptr && IsWindowVisible(window)) {
                      steps(window);
                      for (int j = 0; j < 500 && IsWindow(window); ++j) Sleep(10);
                      if (IsWindow(window)) {
                          EndDialog(window, kStuck);
                          return;
                      }
                      handled_ = true;
                      return;
                  }
                  Sleep(10);
              }
          }) {}
    ~DialogDriver() { join(); }

    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // True when the window appeared (within about ten seconds) and closed after the steps.
    bool handled() const { return handled_; }

    static constexpr INT_PTR kStuck = 0x5EEE;

private:
    std::atomic<bool> handled_{false};
    kelvane::testing::TestThread thread_;
};

// A click on control `id` of `dialog`, as the button reports it.
inline void click(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The Escape key pressed in the control that has the focus.
inline void pressEscape(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    HWND target = dialog;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus != nullptr) {
        target = info.hwndFocus;
    }
    PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(target, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

// The id of the control that has the keyboard focus in the dialog's thread, or 0.
inline int focusedControlId(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) || info.hwndFocus == nullptr) return 0;
    return GetDlgCtrlID(info.hwndFocus);
}

// The window's close box (the system menu's Close command).
inline void pressCloseBox(HWND dialog) {
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// A control's rectangle in the dialog's client coordinates.
inline RECT controlRect(HWND dialog, int id) {
    RECT r{};
    HWND control = GetDlgItem(dialog, id);
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

inline std::wstring controlText(HWND dialog, int id) {
    wchar_t buffer[8192];
    UINT n = GetDlgItemTextW(dialog, id, buffer, 8192);
    return std::wstring(buffer, n);
}

// True when the tests run with a real display driver (tests/windows/ui/with_display),
// where real mouse input reaches the windows.
inline bool haveRealDisplay() {
    return GetEnvironmentVariableW(L"KELVANE_GUI_DISPLAY", nullptr, 0) > 0;
}

// Presses the left mouse button at `from` (screen coordinates), moves to `to` and lets
// go, as a user dragging a window's frame. Returns whether the window's thread entered
// its move-or-size loop, after waiting for it to leave the loop again.
inline bool dragMouse(HWND window, POINT from, POINT to) {
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    auto inMoveSize = [thread] {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        return GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMOVESIZE) != 0;
    };
    auto button = [](DWORD flag) {
        INPUT input{};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = flag;
        SendInput(1, &input, sizeof(input));
    };
    // Two presses at one place within the double-click time are a double click on the
    // frame, which starts no resize: keep presses apart. Then hover first, as a user
    // would, so that the window has seen the pointer over its frame.
    Sleep(GetDoubleClickTime() + 100);
    SetCursorPos(from.x - 1, from.y - 1);
    Sleep(100);
    SetCursorPos(from.x, from.y);
    Sleep(100);
    button(MOUSEEVENTF_LEFTDOWN);
    bool entered = false;
    for (int i = 0; i < 100 && !entered; ++i) {
        entered = inMoveSize();
        if (!entered) Sleep(10);
    }
    for (int step = 1; step <= 10; ++step) {
        SetCursorPos(from.x + (to.x - from.x) * step / 10, from.y + (to.y - from.y) * step / 10);
        Sleep(20);
    }
    button(MOUSEEVENTF_LEFTUP);
    for (int i = 0; i < 200 && inMoveSize(); ++i) Sleep(10);
    return entered;
}

}  // namespace kelvane::testing
