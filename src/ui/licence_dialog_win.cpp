/*
 * Shows the licence text and returns whether it was accepted. The rich-edit library has to be
 * loaded first; show() then runs the modal loop, in which init() fills and arranges the controls
 * and command() turns a button press into the dialog's result.
 */
#include "ui/licence_dialog_win.h"

#include <richedit.h>

#include "platform/process_win.h"
#include "ui/dialog_icon_win.h"

namespace kelvane::ui {

// The DLL registers the rich-edit window class when it loads; without that class the dialog's
// licence control, and so the dialog itself, cannot be created.
void loadRichEditLibrary() {
    platform::loadLibrary(kRichEditLibrary);
}

DialogTemplate LicenceDialog::buildTemplate() const {
    DialogTemplate t(eula_.title, kStyle);
    t.setExtendedStyle(kExtendedStyle);
    // WS_BORDER, WS_VSCROLL, WS_TABSTOP, ES_READONLY, ES_MULTILINE
    t.add(richEdit(kLicence, 0x00A10804u));
    t.add(staticText(kDescription, eula_.description));
    t.add(pushButton(kDecline, eula_.rejectLabel));
    t.add(defaultButton(kAccept, eula_.acceptLabel));
    return t;
}

bool LicenceDialog::show() {
    return showModal(*this, buildTemplate(), nullptr) == kAccepted;
}

intptr_t LicenceDialog::init() {
    // Must come before the text is set, because a rich-edit control refuses to change its text
    // mode once it holds text.
    SendDlgItemMessageW(window(), kLicence, EM_SETTEXTMODE, TM_RICHTEXT, 0);
    setItemText(*this, kLicence, eula_.text);
    setDialogIconOrWarn(*this);

    auto buttons = std::make_shared<Row>();
    // A single stretching gap in front takes all the spare width and pushes both buttons to the
    // right.
    buttons->addGap(0, true);
    buttons->add(controlItemInDialogUnits(*this, kDecline, eula_.rejectButtonWidth, 14));
    buttons->addGap(dialogUnitsToPixelWidth(*this, 5), false);
    buttons->add(controlItemInDialogUnits(*this, kAccept, eula_.acceptButtonWidth, 14));

    auto column = std::make_shared<Column>();
    column->add(controlItemInDialogUnits(*this, kDescription, 300, 20));
    // The only item in the column that stretches vertically, so a window made 50 pixels taller
    // gives all 50 to the licence.
    column->add(controlItemInDialogUnits(*this, kLicence, 300, 150, true, true));
    column->addGap(dialogUnitsToPixelHeight(*this, 14), false);
    column->add(buttons);

    auto root = std::make_shared<Margin>(column, dialogUnitsToPixelWidth(*this, 8), dialogUnitsToPixelHeight(*this, 8));
    placeDialog(*this, kLicence, kStyle, root);
    // The text was set while the control had no size yet, and the rich-edit control keeps
    // the scroll position it had then, which hides the first line; show the licence
    // from its beginning.
    SendDlgItemMessageW(window(), kLicence, EM_SETSEL, 0, 0);
    SendDlgItemMessageW(window(), kLicence, WM_VSCROLL, SB_TOP, 0);
    return 0;
}

void LicenceDialog::command(int32_t controlId) {
    if (controlId == kAccept) {
        endDialog(*this, kAccepted);
    } else if (controlId == kDecline || controlId == IDCANCEL) {
        endDialog(*this, kDeclined);
    }
}

}  // namespace kelvane::ui
