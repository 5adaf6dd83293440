/* stamp_resource EXE ID DATAFILE [ID DATAFILE ...]: replaces the RCDATA resource ID
   (language 0x0409, as the build writes it) of EXE with the bytes of DATAFILE, for each
   pair in one update; a DATAFILE of "-" removes the resource ID instead. Wine's
   UpdateResourceW does not remove a resource, so a removal writes the resources anew:
   every one the file holds (copied first) but those removed. */
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

struct kept {
    LPWSTR type, name;
    WORD lang;
    void* data;
    DWORD size;
};
static struct kept kept[256];
static int keptCount = 0;
static int dropped[16];
static int droppedCount = 0;

static LPWSTR copyName(LPCWSTR name) {
    if (IS_INTRESOURCE(name)) return (LPWSTR)name;
    size_t n = wcslen(name) + 1;
    LPWSTR copy = malloc(n * sizeof(WCHAR));
    if (copy != NULL) memcpy(copy, name, n * sizeof(WCHAR));
    return copy;
}

static int isDropped(LPCWSTR type, LPCWSTR name) {
    if (type != (LPCWSTR)RT_RCDATA || !IS_INTRESOURCE(name)) return 0;
    for (int i = 0; i < droppedCount; ++i) {
        if ((ULONG_PTR)name == (ULONG_PTR)dropped[i]) return 1;
    }
    return 0;
}

static BOOL CALLBACK onLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD lang, LONG_PTR unused) {
    (void)unused;
    if (isDropped(type, name) || keptCount == 256) return TRUE;
    HRSRC found = FindResourceExW(module, type, name, lang);
    HGLOBAL loaded = found ? LoadResource(module, found) : NULL;
    const void* bytes = loaded ? LockResource(loaded) : NULL;
    if (bytes == NULL) return TRUE;
    struct kept* k = &kept[keptCount++];
    k->type = copyName(type);
    k->name = copyName(name);
    k->lang = lang;
    k->size = SizeofResource(module, found);
    k->data = malloc(k->size ? k->size : 1);
    if (k->data != NULL) memcpy(k->data, bytes, k->size);
    return TRUE;
}

static BOOL CALLBACK onName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR unused) {
    EnumResourceLanguagesW(module, type, name, onLanguage, unused);
    return TRUE;
}

static BOOL CALLBACK onType(HMODULE module, LPWSTR type, LONG_PTR unused) {
    EnumResourceNamesW(module, type, onName, unused);
    return TRUE;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 4 || argc % 2 != 0) return 2;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (wcscmp(argv[i + 1], L"-") == 0 && droppedCount < 16) dropped[droppedCount++] = _wtoi(argv[i]);
    }
    if (droppedCount > 0) {
        HMODULE module = LoadLibraryExW(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
        if (module == NULL) return 8;
        EnumResourceTypesW(module, onType, 0);
        FreeLibrary(module);
    }
    HANDLE update = BeginUpdateResourceW(argv[1], droppedCount > 0);
    if (update == NULL) return 5;
    for (int i = 0; i < keptCount; ++i) {
        if (!UpdateResourceW(update, kept[i].type, kept[i].name, kept[i].lang, kept[i].data, kept[i].size)) return 9;
    }
    for (int i = 2; i + 1 < argc; i += 2) {
        if (wcscmp(argv[i + 1], L"-") == 0) continue;
        HANDLE file = CreateFileW(argv[i + 1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) return 3;
        DWORD size = GetFileSize(file, NULL);
        void* data = malloc(size ? size : 1);
        DWORD read = 0;
        if (data == NULL || !ReadFile(file, data, size, &read, NULL) || read != size) return 4;
        CloseHandle(file);
        if (!UpdateResourceW(update, (LPCWSTR)RT_RCDATA, MAKEINTRESOURCEW(_wtoi(argv[i])), 0x0409, data, size)) {
            return 6;
        }
        free(data);
    }
    if (!EndUpdateResourceW(update, FALSE)) return 7;
    return 0;
}
