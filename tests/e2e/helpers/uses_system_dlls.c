/* The control of the planted-DLL cases: imports winmm statically and loads riched20 by
   its bare name, as a program does that trusts the DLL search. Exit code 0 when both
   calls worked. */
#include <windows.h>
/* (needs the types of windows.h) */
#include <mmsystem.h>

int wmain(void) {
    timeBeginPeriod(1);
    if (timeGetTime() == 0) return 3;
    return LoadLibraryW(L"riched20.dll") != NULL ? 0 : 4;
}
