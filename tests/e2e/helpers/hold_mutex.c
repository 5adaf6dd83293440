/* hold_mutex NAME READYFILE: creates the named mutex (not owned, as the installer does),
   writes READYFILE once it exists, then sleeps until the prefix is shut down. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    HANDLE mutex = CreateMutexW(NULL, FALSE, argv[1]);
    if (mutex == NULL) return 3;
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready == INVALID_HANDLE_VALUE) return 4;
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
