// The entry point of kelvane.exe (GUI subsystem): everything happens in runInstaller.
#include <windows.h>

#include "app/startup_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    return kelvane::app::runInstaller(kelvane::app::processArguments());
}
