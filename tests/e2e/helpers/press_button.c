/* press_button TITLE BUTTONID OUTFILE: waits (up to 90 s) for a dialog or message box
   (window class "#32770") titled TITLE, writes the texts of its child windows to OUTFILE
   (UTF-8, one per line), then clicks its button BUTTONID. Exit code 0 when it pressed the button, 1 on time-out.
   Only dialogs count: the installed client's main window carries the product name as
   its title too, and under load it can appear before the box that a test waits for. */
#include <stdio.h>
#include <windows.h>

static FILE* g_out;

static BOOL CALLBACK writeText(HWND child, LPARAM unused) {
    (void)unused;
    wchar_t text[4096];
    int n = GetWindowTextW(child, text, 4096);
    if (n > 0) {
        char utf8[16384];
        int bytes = WideCharToMultiByte(CP_UTF8, 0, text, n, utf8, sizeof(utf8), NULL, NULL);
        fwrite(utf8, 1, (size_t)bytes, g_out);
        fputc('\n', g_out);
    }
    return TRUE;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    HWND window = NULL;
    for (int i = 0; i < 1800 && window == NULL; ++i) {
        window = FindWindowW(L"#32770", argv[1]);
        if (window == NULL) Sleep(50);
    }
    if (window == NULL) return 1;
    Sleep(200); /* let the dialog finish its initialisation */
    g_out = _wfopen(argv[3], L"wb");
    if (g_out != NULL) {
        EnumChildWindows(window, writeText, 0);
        fclose(g_out);
    }
    int id = _wtoi(argv[2]);
    HWND button = GetDlgItem(window, id);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
    return 0;
}
