/*
 * Forwards process-status queries to psapi.dll, looking each function up by name through one
 * helper and passing the arguments on unchanged. A missing function gives the same result as a
 * failed call, so callers need only one check.
 */
#include "platform/psapi_win.h"

#include "platform/optional_win.h"

namespace kelvane::platform::psapi {
namespace {

constexpr char16_t kLibrary[] = u"psapi.dll";

// The cast to Function is unchecked: parameter types and WINAPI must match the export exactly, or
// the call goes wrong at run time.
template <typename Function>
Function find(const char* name) {
    return findOptionalFunction<Function>(kLibrary, name);
}

}  // namespace

BOOL enumProcesses(DWORD* ids, DWORD bytes, DWORD* needed) {
    using Function = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
    auto function = find<Function>("EnumProcesses");
    // The && keeps a null pointer from being called and turns any non-zero result into 1.
    return function != nullptr && function(ids, bytes, needed);
}

BOOL enumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed) {
    using Function = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
    auto function = find<Function>("EnumProcessModules");
    return function != nullptr && function(process, modules, bytes, needed);
}

DWORD moduleBaseName(HANDLE process, HMODULE module, wchar_t* name, DWORD room) {
    using Function = DWORD(WINAPI*)(HANDLE, HMODULE, wchar_t*, DWORD);
    auto function = find<Function>("GetModuleBaseNameW");
    return function != nullptr ? function(process, module, name, room) : 0;
}

BOOL moduleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD size) {
    using Function = BOOL(WINAPI*)(HANDLE, HMODULE, MODULEINFO*, DWORD);
    auto function = find<Function>("GetModuleInformation");
    return function != nullptr && function(process, module, info, size);
}

BOOL processMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size) {
    using Function = BOOL(WINAPI*)(HANDLE, PROCESS_MEMORY_COUNTERS*, DWORD);
    auto function = find<Function>("GetProcessMemoryInfo");
    return function != nullptr && function(process, counters, size);
}

}  // namespace kelvane::platform::psapi
