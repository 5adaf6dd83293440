/* A marker DLL that the planted-DLL cases copy beside a program under the names of
   system DLLs (winmm.dll, riched20.dll): when the loader takes it, DllMain writes
   "planted-<its file name>.txt" beside it. It exports winmm's functions that a program
   may import, so that a static importer still starts. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH + 32];
        DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return TRUE;
        DWORD slash = n;
        while (slash > 0 && path[slash - 1] != L'\\') --slash;
        wchar_t name[MAX_PATH];
        lstrcpyW(name, path + slash);
        path[slash] = 0;
        lstrcatW(path, L"planted-");
        lstrcatW(path, name);
        lstrcatW(path, L".txt");
        HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    }
    return TRUE;
}

__declspec(dllexport) UINT WINAPI timeBeginPeriod(UINT period) {
    (void)period;
    return 0;
}

__declspec(dllexport) UINT WINAPI timeEndPeriod(UINT period) {
    (void)period;
    return 0;
}

__declspec(dllexport) DWORD WINAPI timeGetTime(void) {
    return GetTickCount();
}
