/* stubborn_client GROUP READYFILE ASKEDFILE: behaves like a client of GROUP that never
   ends by itself: it holds "QuenbrookClientRunning" + GROUP and "QuenbrookClientPid" +
   GROUP + its process id, and shows a main window of class "QuenbrookClientMainWindow"
   + GROUP that ignores every request. It writes its process id into READYFILE once the
   window exists, and creates ASKEDFILE when a WM_COPYDATA request arrives. */
#include <windows.h>

static const wchar_t* g_asked;

static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        HANDLE file = CreateFileW(g_asked, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        return FALSE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    g_asked = argv[3];
    wchar_t name[256];
    wsprintfW(name, L"QuenbrookClientRunning%s", argv[1]);
    if (CreateMutexW(NULL, FALSE, name) == NULL) return 3;
    wsprintfW(name, L"QuenbrookClientPid%s%lu", argv[1], GetCurrentProcessId());
    if (CreateMutexW(NULL, FALSE, name) == NULL) return 3;

    wsprintfW(name, L"QuenbrookClientMainWindow%s", argv[1]);
    WNDCLASSW windowClass = {0};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(NULL);
    windowClass.lpszClassName = name;
    if (RegisterClassW(&windowClass) == 0) return 4;
    HWND window = CreateWindowExW(0, name, L"stubborn", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, NULL, NULL,
                                  windowClass.hInstance, NULL);
    if (window == NULL) return 4;

    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready == INVALID_HANDLE_VALUE) return 5;
    char id[16];
    DWORD written = 0;
    int length = wsprintfA(id, "%lu", GetCurrentProcessId());
    WriteFile(ready, id, (DWORD)length, &written, NULL);
    CloseHandle(ready);

    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
