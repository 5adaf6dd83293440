/* probe mutex NAME | probe window CLASS: exit code 0 when the named mutex or a
   top-level window of that class exists in the prefix, 1 when not. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    if (lstrcmpW(argv[1], L"mutex") == 0) {
        HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, argv[2]);
        if (mutex == NULL) return 1;
        CloseHandle(mutex);
        return 0;
    }
    if (lstrcmpW(argv[1], L"window") == 0) return FindWindowW(argv[2], NULL) != NULL ? 0 : 1;
    return 2;
}
