/* terminate NAME TRIGGER appears|gone|appears-then-gone READY: writes the file READY,
   waits (up to 120 s, polling every millisecond) until the file or folder TRIGGER exists
   ("appears"), no longer exists ("gone"), or has appeared and gone again, then ends every other process whose
   executable is named NAME with TerminateProcess, as a user or a security tool would. Exit code 0 when it terminated at
   least one process, 1 on time-out, 3 when no such process was left to terminate. */
#include <windows.h>
/* tlhelp32.h needs the types of windows.h: its own block, so that sorting keeps the order. */
#include <tlhelp32.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 2;
    const BOOL appearsFirst = lstrcmpW(argv[3], L"appears-then-gone") == 0;
    const BOOL untilGone = appearsFirst || lstrcmpW(argv[3], L"gone") == 0;
    if (!untilGone && lstrcmpW(argv[3], L"appears") != 0) return 2;
    HANDLE ready = CreateFileW(argv[4], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (ready == INVALID_HANDLE_VALUE) return 2;
    CloseHandle(ready);
    timeBeginPeriod(1);
    DWORD start = GetTickCount();
    while (appearsFirst && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > 120000) return 1;
        Sleep(1);
    }
    while ((GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) != untilGone) {
        if (GetTickCount() - start > 120000) return 1;
        Sleep(1);
    }
    int ended = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 2;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId() || lstrcmpiW(entry.szExeFile, argv[1]) != 0) continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (process == NULL) continue;
        if (TerminateProcess(process, 1)) ++ended;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return ended > 0 ? 0 : 3;
}
