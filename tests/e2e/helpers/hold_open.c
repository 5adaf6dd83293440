/* hold_open PATH [noshare] READYFILE: opens the file or directory PATH without delete
   sharing (so that it can be neither deleted, renamed nor moved away from Windows; with
   "noshare" without any sharing, so that it cannot be written either), writes READYFILE
   once it is open, then sleeps until the prefix is shut down. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && !(argc == 4 && lstrcmpW(argv[2], L"noshare") == 0)) return 2;
    const DWORD share = argc == 4 ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (held == INVALID_HANDLE_VALUE) return 3;
    HANDLE ready = CreateFileW(argv[argc - 1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready == INVALID_HANDLE_VALUE) return 4;
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
