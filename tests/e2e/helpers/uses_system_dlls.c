/* The control of the planted-DLL cases: imports winmm statically and loads riched20 and
   comctl32 by their bare names, as a program does that trusts the DLL search (it has no
   manifest, so no activation context redirects comctl32). Exit code 0 when every call
   worked. */
#include <windows.h>
/* (needs the types of windows.h) */
#include <mmsystem.h>

int wmain(void) {
    timeBeginPeriod(1);
    if (timeGetTime() == 0) return 3;
    if (LoadLibraryW(L"riched20.dll") == NULL) return 4;
    return LoadLibraryW(L"comctl32.dll") != NULL ? 0 : 5;
}
