/* press_button TITLE BUTTONID OUTFILE [TEXT]: waits (up to 90 s) for a dialog or message box
   (window class "#32770") titled TITLE, and with TEXT: one whose child windows show TEXT
   somewhere in their texts, writes the texts of its child windows to OUTFILE (UTF-8, one
   per line), then clicks its button BUTTONID (0: none, the dialog stays for the next
   helper). Exit code 0 when it found the dialog (and pressed the button), 1 on time-out.
   Only dialogs count: the installed client's main window carries the product name as
   its title too, and under load it can appear before the box that a test waits for.
   TEXT tells apart boxes of one title that come one after another: a box just answered
   can still be there when the helper for the next starts. */
#include <stdio.h>
#include <wchar.h>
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

struct Search {
    const wchar_t* title;
    const wchar_t* text;
    HWND found;
};

static BOOL CALLBACK childShows(HWND child, LPARAM param) {
    struct Search* search = (struct Search*)param;
    wchar_t text[4096];
    if (GetWindowTextW(child, text, 4096) > 0 && wcsstr(text, search->text) != NULL) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

static BOOL CALLBACK topLevel(HWND window, LPARAM param) {
    struct Search* search = (struct Search*)param;
    wchar_t name[64];
    wchar_t title[1024];
    if (GetClassNameW(window, name, 64) == 0 || lstrcmpW(name, L"#32770") != 0) return TRUE;
    if (GetWindowTextW(window, title, 1024) == 0 || lstrcmpW(title, search->title) != 0) return TRUE;
    struct Search inner = {search->title, search->text, NULL};
    EnumChildWindows(window, childShows, (LPARAM)&inner);
    if (inner.found == NULL) return TRUE;
    search->found = window;
    return FALSE;
}

static HWND findDialog(const wchar_t* title, const wchar_t* text) {
    if (text == NULL) return FindWindowW(L"#32770", title);
    struct Search search = {title, text, NULL};
    EnumWindows(topLevel, (LPARAM)&search);
    return search.found;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 && argc != 5) return 2;
    const wchar_t* text = argc == 5 ? argv[4] : NULL;
    HWND window = NULL;
    for (int i = 0; i < 1800 && window == NULL; ++i) {
        window = findDialog(argv[1], text);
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
    if (id == 0) return 0;
    HWND button = GetDlgItem(window, id);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
    return 0;
}
