// The dialogs of the installer's services, in their own object file: only a program
// that makes WinInstallerServices links them.
#include "app/install/install_services_win.h"
#include "ui/korean_notice_win.h"
#include "ui/licence_dialog_win.h"

namespace kelvane::app {

bool WinInstallerServices::showLicence(const EulaInfo& licence) {
    return ui::LicenceDialog(licence).show();
}

bool WinInstallerServices::showKoreanNotice(const Text& caption) {
    return ui::KoreanNoticeDialog(caption).show();
}

}  // namespace kelvane::app
