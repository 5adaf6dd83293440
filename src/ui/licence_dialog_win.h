// The licence agreement: a resizable modal dialog with the licence (RTF) in a read-only
// rich-edit control, the description above it and Decline / Accept at the bottom right.
// Enlarging the window gives all extra room to the licence; it cannot be made smaller
// than its layout.
#pragma once

#include "data/texttable.h"
#include "ui/dialog_win.h"

namespace kelvane::ui {

class LicenceDialog : public DialogWindow {
public:
    // Control ids.
    static constexpr int32_t kDescription = 10;
    static constexpr int32_t kLicence = 13;
    static constexpr int32_t kAccept = 14;
    static constexpr int32_t kDecline = 15;
    // Window style: popup, visible, caption, system menu, thick frame, maximize box,
    // modal frame, DS_SETFONT, DS_FIXEDSYS.
    static constexpr uint32_t kStyle = 0x90CD00C8u;
    static constexpr uint32_t kExtendedStyle = 0x8u;  // WS_EX_TOPMOST
    // Dialog results.
    static constexpr intptr_t kAccepted = 1;
    static constexpr intptr_t kDeclined = 2;

    explicit LicenceDialog(EulaInfo eula) : eula_(std::move(eula)) {}

    // Shows the dialog (no owner) and returns true when the user pressed Accept; Decline,
    // Escape and the close box count as declined. The rich-edit library must be loaded
    // (loadRichEditLibrary, at start-up). Raises OsFailure when the dialog cannot be
    // shown, and any failure of its initialisation.
    bool show();

    // The template the dialog is shown from.
    DialogTemplate buildTemplate() const;

protected:
    void command(int32_t controlId) override;
    intptr_t init() override;

private:
    EulaInfo eula_;
};

// The library of the licence's rich-edit class.
inline constexpr char16_t kRichEditLibrary[] = u"Riched20.dll";

// Loads Riched20.dll from the system folder (platform::loadLibrary, never from the search
// path) so that the rich-edit class exists; start-up calls it once, before anything can
// need the dialog. Raises SystemError (subject "Riched20.dll") when it cannot be loaded.
void loadRichEditLibrary();

}  // namespace kelvane::ui
