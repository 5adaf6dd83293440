// Processes, modules and libraries. Failures raise SystemError with GetLastError's
// code. Every handle returned belongs to the caller (OsHandle closes it).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/handle_win.h"

namespace kelvane::platform {

struct StartedProcess {
    OsHandle process;  // empty unless the caller asked to keep the handles
    OsHandle thread;
    DWORD processId = 0;
    DWORD threadId = 0;
};

// CreateProcessW (CREATE_UNICODE_ENVIRONMENT), or CreateProcessWithTokenW
// (LOGON_WITH_PROFILE) when a token is given; a system without the latter gives
// SystemError 50. `environment` is a Win32 environment block (NUL-separated, ending in
// two NULs); none inherits this process's environment. Without keepHandles both
// handles are closed at once.
StartedProcess startProcess(const std::optional<Text>& application, TextView commandLine,
                            const std::optional<Text>& environment, const std::optional<Text>& currentDirectory,
                            bool inheritHandles, bool keepHandles, HANDLE token = nullptr);

OsHandle openProcess(DWORD access, bool inherit, DWORD processId);
// STILL_ACTIVE (259) while running.
uint32_t exitCode(HANDLE process);
void terminateProcess(HANDLE process, uint32_t exitCode);
// Every process id of the system (EnumProcesses, room doubling from 100).
std::vector<DWORD> processIds();
// The module's full path; none = the executable itself.
Text moduleFileName(HMODULE module = nullptr);
HANDLE currentProcess();

struct MemoryInfo {
    uint64_t pageFaultCount = 0;
    uint64_t pagefileUsage = 0;
    uint64_t peakPagefileUsage = 0;
    uint64_t peakWorkingSetSize = 0;
    uint64_t quotaNonPagedPoolUsage = 0;
    uint64_t quotaPagedPoolUsage = 0;
    uint64_t quotaPeakNonPagedPoolUsage = 0;
    uint64_t quotaPeakPagedPoolUsage = 0;
    uint64_t workingSetSize = 0;
};
MemoryInfo memoryInfo(HANDLE process);
uint64_t workingSetSize();

// ShellExecuteW; the returned instance value (32 or less: failed). Raises nothing.
intptr_t tryShellOpen(HWND owner, TextView verb, TextView file, const std::optional<Text>& parameters,
                      const std::optional<Text>& directory, int showCommand);

// Loads a library and keeps it for the life of the process. A bare file name (no
// path) is loaded from the system directory only, so that a file of that name beside
// a downloaded installer is never picked up. SystemError when it cannot be loaded.
HMODULE loadLibrary(TextView fileName);

// How restrictLibrarySearch could narrow the DLL search of this process.
enum class LibrarySearch {
    SystemFolderOnly,      // SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)
    WithoutCurrentFolder,  // SetDllDirectoryW(""): the system lacks the former
    Unchanged,             // neither call exists (Windows 2000, XP before SP1) or succeeded
};

// Makes every later load of a DLL by bare name (by this program or by the system DLLs
// it uses) search the system folder only, so that a DLL planted in the folder the
// program was started from (a downloads folder) is never loaded. The program calls it
// first thing; the DLLs it imports statically are all KnownDLLs, which the loader
// takes from the system folder anyway. Both calls are looked up at run time.
LibrarySearch restrictLibrarySearch();

}  // namespace kelvane::platform
