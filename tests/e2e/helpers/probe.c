/* probe mutex NAME | probe window CLASS: exit code 0 when the named mutex or a
   top-level window of that class exists in the prefix, 1 when not.
   probe volatile KEY: creates HKEY_CURRENT_USER\KEY as a volatile key (exit code 0),
   below which no lasting key can be made; it lives as long as the wineserver.
   probe volatile-when KEY TRIGGER READY: writes the file READY, waits (up to 120 s,
   polling every millisecond) until the file TRIGGER exists, then does the same.
   probe reglink KEY TARGET: makes HKEY_CURRENT_USER\KEY a registry link (a key made
   with REG_OPTION_CREATE_LINK) that leads to HKEY_CURRENT_USER\TARGET (exit code 0).
   probe pidmutex CLASS PREFIX: exit code 0 when a top-level window of that class exists
   and the mutex PREFIX followed by its process's id in decimal exists too, 1 when not.
   What a program of the prefix meets, printed in UTF-8 as "RESULT ERROR" or a path:
   probe defer PATH: MoveFileExW(PATH, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
   probe move FROM TO: MoveFileExW(FROM, TO, 0);
   probe machine-value KEY: RegSetValueExW of a value "probe" in HKEY_LOCAL_MACHINE\KEY
   (the value is deleted again);
   probe temp: GetTempPathW; probe short PATH: GetShortPathNameW; probe long PATH:
   GetLongPathNameW;
   probe pending: the strings of Session Manager's PendingFileRenameOperations, one a
   line (a source, then its target; an empty target is a deletion); nothing when there
   is no such value;
   probe link PATH: the shortcut's target as IShellLinkW::GetPath gives it, then as its
   item list names it (SHGetPathFromIDListW). */
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <sddl.h>

static void print(const wchar_t* text) {
    char utf8[4096];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    DWORD written = 0;
    if (length > 0) WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8, (DWORD)length - 1, &written, NULL);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\n", 1, &written, NULL);
}

static int printResult(BOOL ok, DWORD error) {
    wchar_t line[64];
    wsprintfW(line, L"%d %lu", ok ? 1 : 0, ok ? 0UL : error);
    print(line);
    return 0;
}

static int printPath(DWORD length, DWORD size, const wchar_t* path) {
    if (length == 0 || length >= size) return printResult(FALSE, GetLastError());
    print(path);
    return 0;
}

static int printPending(void) {
    static wchar_t data[65536];
    DWORD size = sizeof data - 2 * sizeof data[0];
    DWORD type = 0;
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return 1;
    }
    LONG status = RegQueryValueExW(key, L"PendingFileRenameOperations", NULL, &type, (BYTE*)data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return status == ERROR_FILE_NOT_FOUND ? 0 : 1;
    const wchar_t* end = data + size / sizeof data[0];
    for (const wchar_t* entry = data; entry < end; entry += lstrlenW(entry) + 1) {
        if (entry + lstrlenW(entry) + 1 >= end && *entry == 0) break; /* the list's closing empty string */
        print(entry);
    }
    return 0;
}

/* The shortcut's target as the shell link object gives it, then as its item list names it. */
static int printLink(const wchar_t* path) {
    if (FAILED(CoInitialize(NULL))) return 1;
    IShellLinkW* link = NULL;
    IPersistFile* file = NULL;
    int result = 1;
    if (SUCCEEDED(CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW, (void**)&link)) &&
        SUCCEEDED(link->lpVtbl->QueryInterface(link, &IID_IPersistFile, (void**)&file)) &&
        SUCCEEDED(file->lpVtbl->Load(file, path, STGM_READ))) {
        wchar_t target[MAX_PATH * 2] = L"";
        link->lpVtbl->GetPath(link, target, MAX_PATH * 2, NULL, SLGP_RAWPATH);
        print(target);
        LPITEMIDLIST items = NULL;
        wchar_t named[MAX_PATH * 2] = L"";
        if (SUCCEEDED(link->lpVtbl->GetIDList(link, &items)) && items) {
            SHGetPathFromIDListW(items, named);
            CoTaskMemFree(items);
        }
        print(named);
        result = 0;
    }
    if (file) file->lpVtbl->Release(file);
    if (link) link->lpVtbl->Release(link);
    CoUninitialize();
    return result;
}

static int report(int argc, wchar_t** argv) {
    wchar_t path[MAX_PATH * 4];
    const DWORD size = sizeof path / sizeof path[0];
    if (argc == 2 && lstrcmpW(argv[1], L"temp") == 0) return printPath(GetTempPathW(size, path), size, path);
    if (argc == 3 && lstrcmpW(argv[1], L"short") == 0) {
        return printPath(GetShortPathNameW(argv[2], path, size), size, path);
    }
    if (argc == 3 && lstrcmpW(argv[1], L"long") == 0)
        return printPath(GetLongPathNameW(argv[2], path, size), size, path);
    if (argc == 3 && lstrcmpW(argv[1], L"defer") == 0) {
        BOOL ok = MoveFileExW(argv[2], NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
        return printResult(ok, GetLastError());
    }
    if (argc == 4 && lstrcmpW(argv[1], L"move") == 0) {
        BOOL ok = MoveFileExW(argv[2], argv[3], 0);
        return printResult(ok, GetLastError());
    }
    if (argc == 2 && lstrcmpW(argv[1], L"pending") == 0) return printPending();
    if (argc == 3 && lstrcmpW(argv[1], L"link") == 0) return printLink(argv[2]);
    if (argc == 3 && lstrcmpW(argv[1], L"machine-value") == 0) {
        HKEY key = NULL;
        LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, argv[2], 0, KEY_SET_VALUE, &key);
        if (status == ERROR_SUCCESS) {
            DWORD one = 1;
            status = RegSetValueExW(key, L"probe", 0, REG_DWORD, (const BYTE*)&one, sizeof one);
            if (status == ERROR_SUCCESS) RegDeleteValueW(key, L"probe");
            RegCloseKey(key);
        }
        return printResult(status == ERROR_SUCCESS, (DWORD)status);
    }
    return -1;
}

static int makeVolatile(const wchar_t* path) {
    HKEY key = NULL;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &key, NULL) !=
        ERROR_SUCCESS) {
        return 1;
    }
    RegCloseKey(key);
    return 0;
}

static int makeRegistryLink(const wchar_t* path, const wchar_t* target) {
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 3;
    DWORD user[64];
    DWORD size = 0;
    BOOL read = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    wchar_t* sid = NULL;
    if (!read || !ConvertSidToStringSidW(((TOKEN_USER*)user)->User.Sid, &sid)) return 3;
    wchar_t name[1024];
    if (lstrlenW(sid) + lstrlenW(target) > 900) return 2;
    wsprintfW(name, L"\\Registry\\User\\%s\\%s", sid, target);
    LocalFree(sid);
    HKEY link = NULL;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, NULL, REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | KEY_CREATE_LINK,
                        NULL, &link, NULL) != ERROR_SUCCESS) {
        return 4;
    }
    LSTATUS set = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, (const BYTE*)name,
                                 (DWORD)(lstrlenW(name) * sizeof(wchar_t)));
    RegCloseKey(link);
    return set == ERROR_SUCCESS ? 0 : 4;
}

int wmain(int argc, wchar_t** argv) {
    int reported = report(argc, argv);
    if (reported >= 0) return reported;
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
    if (argc == 4 && lstrcmpW(argv[1], L"reglink") == 0) return makeRegistryLink(argv[2], argv[3]);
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
