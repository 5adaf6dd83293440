// The entry point of kelvane.exe (GUI subsystem): everything happens in runInstaller.
#include <windows.h>

#include "app/startup/startup_win.h"
#include "platform/process_win.h"
#include "support/memory_win.h"
#include "ui/common_controls_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    // First of all: no DLL is ever taken from the folder the installer was started from.
    kelvane::platform::restrictLibrarySearch();
    // Before any window: on Windows XP the dialogs' controls need comctl32 6 loaded.
    kelvane::ui::loadCommonControls();
    kelvane::installMemoryLimit();
    kelvane::app::installFaultReport();
    return kelvane::app::runInstaller(kelvane::app::processArguments());
}
