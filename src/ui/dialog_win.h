// The dialog engine: a DialogTemplate shown modally with DialogBoxIndirectParamW, one
// dialog procedure for every dialog, and the box layout placed on WM_INITDIALOG, re-run
// on WM_SIZE and kept at its minimum on WM_SIZING.
//
// Every function that calls Win32 raises OsFailure (with GetLastError's code) when the
// call fails, unless said otherwise.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "core/text.h"
#include "ui/copy_data_kind.h"
#include "ui/dialog_template.h"
#include "ui/layout.h"

namespace kelvane::ui {

// Base of the program's dialog objects. The engine calls init() for WM_INITDIALOG and
// command() for WM_COMMAND, always on the thread that called showModal. A failure
// raised by either ends the dialog and is raised again by showModal.
class DialogWindow {
public:
    virtual ~DialogWindow() = default;

    // The dialog's window; null before WM_INITDIALOG.
    HWND window() const { return window_; }
    // The root of the layout and the window style used for size calculations, as
    // placeDialog keeps them (null/0 until then).
    const LayoutItemPtr& root() const { return root_; }
    uint32_t layoutStyle() const { return layoutStyle_; }

protected:
    // WM_COMMAND with the control id (low word of wParam, signed 16-bit).
    virtual void command(int32_t controlId) = 0;
    // WM_INITDIALOG. Non-zero: Windows sets the default focus; zero: the focus stays
    // where init put it (placeDialog does).
    virtual intptr_t init() = 0;

private:
    friend class DialogEngine;
    friend void placeDialog(DialogWindow&, int32_t, uint32_t, LayoutItemPtr);
    HWND window_ = nullptr;
    LayoutItemPtr root_;
    uint32_t layoutStyle_ = 0;
};

// Shows `dialog` modally from `dialogTemplate` (no owner when `owner` is null) and
// returns the value the dialog passed to endDialog. Raises OsFailure when the dialog
// cannot be created (DialogBoxIndirectParamW returns 0 or -1, for example a missing
// control class), and raises again any failure that init() or command() raised.
intptr_t showModal(DialogWindow& dialog, const DialogTemplate& dialogTemplate, HWND owner);

// Ends the modal loop of `dialog` with `value`.
void endDialog(DialogWindow& dialog, intptr_t value);

// Called from init(): keeps `root` and `style` for WM_SIZE and WM_SIZING, lays the root
// out at its preferred size, sizes the window to fit (AdjustWindowRect with `style`, no
// menu), centres it on the desktop and puts the focus on control `focusId`.
void placeDialog(DialogWindow& dialog, int32_t focusId, uint32_t style, LayoutItemPtr root);

// Sets the executable's icon 10000 as the dialog's small and big icon.
void setDialogIcon(DialogWindow& dialog);

// The executable's icon group id.
inline constexpr int32_t kIconResource = 10000;

struct PixelSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Dialog units to pixels for this dialog's font (MapDialogRect of (0, 0, width, height)).
PixelSize dialogUnitsToPixels(const DialogWindow& dialog, int32_t width, int32_t height);
int32_t dialogUnitsToPixelWidth(const DialogWindow& dialog, int32_t width);
int32_t dialogUnitsToPixelHeight(const DialogWindow& dialog, int32_t height);

// A layout item for control `controlId` of the dialog (GetDlgItem; raises OsFailure when
// there is no such control). Placing it moves the control (MoveWindow with repaint,
// then InvalidateRect of the whole control without erasing).
std::shared_ptr<ControlItem> controlItem(const DialogWindow& dialog, int32_t controlId, LayoutSize size);
// The same for a size given in dialog units, converted once, without stretch unless
// asked for.
std::shared_ptr<ControlItem> controlItemInDialogUnits(const DialogWindow& dialog, int32_t controlId, int32_t width,
                                                      int32_t height, bool stretchHorizontally = false,
                                                      bool stretchVertically = false);

// SetDlgItemTextW of control `controlId`.
void setItemText(const DialogWindow& dialog, int32_t controlId, TextView text);

// For tests: the number of dialog objects the engine currently keeps alive.
size_t liveDialogCount();

}  // namespace kelvane::ui
