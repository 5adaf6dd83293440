/* lingering_client: stands in for the installed client of an install-only run. It
   creates "started.txt" beside itself, then waits (up to 120 s) until "release.txt"
   appears beside itself, and ends with exit code 0 (3 when it was never released). */
#include <windows.h>

int wmain(void) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH - 16) return 2;
    wchar_t* name = path + length;
    while (name > path && name[-1] != L'\\') --name;

    lstrcpyW(name, L"started.txt");
    HANDLE started = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (started == INVALID_HANDLE_VALUE) return 2;
    CloseHandle(started);

    lstrcpyW(name, L"release.txt");
    for (int i = 0; i < 2400; ++i) {
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return 0;
        Sleep(50);
    }
    return 3;
}
