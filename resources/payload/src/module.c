/* A tiny stand-in for one of the module's DLLs (the ActiveX control, the client
 * library, the browser plug-in). A vendor replaces these with its own build output;
 * they only need to be real, loadable DLLs. Built without the C runtime.
 *
 * MODULE_NAME names the component; the DLL exports ModuleName() returning it. */
#include <windows.h>

#ifndef MODULE_NAME
#error "MODULE_NAME must be defined"
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

__declspec(dllexport) const wchar_t* WINAPI ModuleName(void) {
    return MODULE_NAME;
}

__declspec(dllexport) DWORD WINAPI ModuleVersion(void) {
    return 1002012;
}
