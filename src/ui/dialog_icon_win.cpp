/*
 * Wraps setDialogIcon so that a failed icon load is logged instead of ending the dialog; other
 * failures pass on.
 */
#include "ui/dialog_icon_win.h"

#include "core/failure.h"
#include "core/log.h"

namespace kelvane::ui {

void setDialogIconOrWarn(DialogWindow& dialog) {
    try {
        setDialogIcon(dialog);
    } catch (const OsFailure& failure) {
        log(LogMessage(failure), u"When loading icon: ", Level::Warning, std::nullopt);
    }
}

}  // namespace kelvane::ui
