/* stamp_resource EXE ID DATAFILE: replaces the RCDATA resource ID (language 0x0409, as
   the build writes it) of EXE with the bytes of DATAFILE. */
#include <stdlib.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    HANDLE file = CreateFileW(argv[3], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD size = GetFileSize(file, NULL);
    void* data = malloc(size ? size : 1);
    DWORD read = 0;
    if (data == NULL || !ReadFile(file, data, size, &read, NULL) || read != size) return 4;
    CloseHandle(file);
    HANDLE update = BeginUpdateResourceW(argv[1], FALSE);
    if (update == NULL) return 5;
    if (!UpdateResourceW(update, (LPCWSTR)RT_RCDATA, MAKEINTRESOURCEW(_wtoi(argv[2])), 0x0409, data, size)) return 6;
    if (!EndUpdateResourceW(update, FALSE)) return 7;
    free(data);
    return 0;
}
