// The process-status functions (psapi), looked up at first use. Windows 7 and later keep
// them in kernel32 under K32... names, older versions only in psapi.dll, which is no
// KnownDLL there; psapi.dll exists on every version (from 7 on it forwards to kernel32),
// so it is loaded from the system folder by its full path and never imported.
//
// Each call returns what the system function returns; when psapi.dll or the function is
// missing it returns FALSE (or 0) with the last error ERROR_CALL_NOT_IMPLEMENTED (120).
#pragma once

#include <windows.h>
// psapi.h needs the types of windows.h: its own block, so that sorting keeps the order.
#include <psapi.h>

namespace kelvane::platform::psapi {

BOOL enumProcesses(DWORD* ids, DWORD bytes, DWORD* needed);
BOOL enumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed);
DWORD moduleBaseName(HANDLE process, HMODULE module, wchar_t* name, DWORD room);
BOOL moduleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD size);
BOOL processMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size);

}  // namespace kelvane::platform::psapi
