/* crash_remote TITLE: waits (up to 60 s) for a top-level window titled TITLE, then makes
   the process that owns it crash the way a fault in the field would: a thread of that
   process runs a few bytes that write through a wild pointer (0x12345678). The bytes
   lie outside every module, so the fault cannot be turned into a failure and goes to the
   process's crash handling. Exit code 0 when the thread was started, 1 on time-out,
   3 when the process could not be prepared. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HWND window = NULL;
    for (int i = 0; i < 1200 && window == NULL; ++i) {
        window = FindWindowW(NULL, argv[1]);
        if (window == NULL) Sleep(50);
    }
    if (window == NULL) return 1;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(
        PROCESS_CREATE_THREAD | PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (process == NULL) return 3;
    /* mov eax, 0x12345678; mov [eax], eax; ret 4 */
    static const unsigned char stub[] = {0xB8, 0x78, 0x56, 0x34, 0x12, 0x89, 0x00, 0xC2, 0x04, 0x00};
    void* code = VirtualAllocEx(process, NULL, sizeof(stub), MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    SIZE_T written = 0;
    if (code == NULL || !WriteProcessMemory(process, code, stub, sizeof(stub), &written)) return 3;
    HANDLE thread = CreateRemoteThread(process, NULL, 0, (LPTHREAD_START_ROUTINE)code, NULL, 0, NULL);
    if (thread == NULL) return 3;
    CloseHandle(thread);
    CloseHandle(process);
    return 0;
}
