// The icon step shared by the installer's dialogs.
#pragma once

#include "ui/dialog_win.h"

namespace kelvane::ui {

// setDialogIcon; an OsFailure (no icon resource) is logged as WARNING "When loading
// icon: " + the failure and the dialog goes on without an icon.
void setDialogIconOrWarn(DialogWindow& dialog);

}  // namespace kelvane::ui
