/* probe mutex NAME | probe window CLASS: exit code 0 when the named mutex or a
   top-level window of that class exists in the prefix, 1 when not.
   probe volatile KEY: creates HKEY_CURRENT_USER\KEY as a volatile key (exit code 0),
   below which no lasting key can be made; it lives as long as the wineserver.
   probe volatile-when KEY TRIGGER READY: writes the file READY, waits (up to 120 s,
   polling every millisecond) until the file TRIGGER exists, then does the same.
   probe pidmutex CLASS PREFIX: exit code 0 when a top-level window of that class exists
   and the mutex PREFIX followed by its process's id in decimal exists too, 1 when not. */
#include <windows.h>

static int makeVolatile(const wchar_t* path) {
    HKEY key = NULL;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &key, NULL) !=
        ERROR_SUCCESS) {
        return 1;
    }
    RegCloseKey(key);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 5 && lstrcmpW(argv[1], L"volatile-when") == 0) {
        HANDLE ready = CreateFileW(argv[4], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (ready == INVALID_HANDLE_VALUE) return 2;
        CloseHandle(ready);
        DWORD start = GetTickCount();
        while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES) {
            if (GetTickCount() - start > 120000) return 1;
            Sleep(1);
        }
        return makeVolatile(argv[2]);
    }
    if (argc == 4 && lstrcmpW(argv[1], L"pidmutex") == 0) {
        HWND window = FindWindowW(argv[2], NULL);
        DWORD process = 0;
        if (window == NULL || GetWindowThreadProcessId(window, &process) == 0) return 1;
        wchar_t name[512];
        if (lstrlenW(argv[3]) > 480) return 2;
        wsprintfW(name, L"%s%lu", argv[3], process);
        HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, name);
        if (mutex == NULL) return 1;
        CloseHandle(mutex);
        return 0;
    }
    if (argc != 3) return 2;
    if (lstrcmpW(argv[1], L"mutex") == 0) {
        HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, argv[2]);
        if (mutex == NULL) return 1;
        CloseHandle(mutex);
        return 0;
    }
    if (lstrcmpW(argv[1], L"window") == 0) return FindWindowW(argv[2], NULL) != NULL ? 0 : 1;
    if (lstrcmpW(argv[1], L"volatile") == 0) return makeVolatile(argv[2]);
    return 2;
}
