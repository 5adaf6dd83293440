#include "platform/process_win.h"

#include <shellapi.h>

#include "platform/errors_win.h"
#include "platform/optional_win.h"
#include "platform/psapi_win.h"
#include "platform/wide_win.h"

namespace kelvane::platform {
namespace {

std::optional<std::wstring> optionalWide(const std::optional<Text>& text) {
    if (!text) return std::nullopt;
    return wide(*text);
}

// None becomes a null pointer, which the system reads as "not given". The result points into the
// optional, so callers keep that in a local until the system call returns.
const wchar_t* pointer(const std::optional<std::wstring>& text) {
    return text ? text->c_str() : nullptr;
}

}  // namespace

StartedProcess startProcess(const std::optional<Text>& application, TextView commandLine,
                            const std::optional<Text>& environment, const std::optional<Text>& currentDirectory,
                            bool inheritHandles, bool keepHandles, HANDLE token) {
    // CreateProcess may write into the command line: give it a private, terminated copy.
    std::vector<wchar_t> command(commandLine.begin(), commandLine.end());
    command.push_back(L'\0');
    auto app = optionalWide(application);
    auto dir = optionalWide(currentDirectory);
    std::vector<wchar_t> block;
    // Given but empty differs from none: an empty text yields a block of just two NULs, an
    // environment without variables, while none leaves env null.
    if (environment) {
        block.assign(environment->begin(), environment->end());
        // The block ends in two NULs whatever the caller passed.
        block.push_back(L'\0');
        block.push_back(L'\0');
    }
    void* env = environment ? block.data() : nullptr;

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    BOOL ok = FALSE;
    if (token != nullptr) {
        using WithToken = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                        LPPROCESS_INFORMATION);
        auto withToken = findOptionalFunction<WithToken>(u"Advapi32.dll", "CreateProcessWithTokenW");
        if (withToken == nullptr) {
            SetLastError(ERROR_NOT_SUPPORTED);
            throwSystemError(ERROR_NOT_SUPPORTED);
        }
        // CreateProcessWithTokenW has no parameter for handle inheritance, so inheritHandles plays
        // no part on this path.
        ok = withToken(token, LOGON_WITH_PROFILE, pointer(app), command.data(), CREATE_UNICODE_ENVIRONMENT, env,
                       pointer(dir), &startup, &info);
    } else {
        ok = CreateProcessW(pointer(app), command.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                            CREATE_UNICODE_ENVIRONMENT, env, pointer(dir), &startup, &info);
    }
    if (!ok) throwLastSystemError();
    StartedProcess started;
    started.process = OsHandle(info.hProcess);
    started.thread = OsHandle(info.hThread);
    started.processId = info.dwProcessId;
    started.threadId = info.dwThreadId;
    // Closing the handles does not end the process. The ids stay filled in, but the system may
    // reuse them once the process is gone.
    if (!keepHandles) {
        started.process.reset();
        started.thread.reset();
    }
    return started;
}

OsHandle openProcess(DWORD access, bool inherit, DWORD processId) {
    HANDLE h = OpenProcess(access, inherit ? TRUE : FALSE, processId);
    if (h == nullptr) throwLastSystemError();
    return OsHandle(h);
}

uint32_t exitCode(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) throwLastSystemError();
    return code;
}

void terminateProcess(HANDLE process, uint32_t code) {
    if (!TerminateProcess(process, code)) throwLastSystemError();
}

std::vector<DWORD> processIds() {
    DWORD room = 100;
    for (;;) {
        std::vector<DWORD> ids(room);
        DWORD bytes = 0;
        if (!psapi::enumProcesses(ids.data(), room * DWORD{sizeof(DWORD)}, &bytes)) throwLastSystemError();
        size_t count = bytes / sizeof(DWORD);
        if (count < room) {
            ids.resize(count);
            return ids;
        }
        room *= 2;
    }
}

Text moduleFileName(HMODULE module) {
    DWORD room = 30;
    for (;;) {
        std::wstring buffer(room, L'\0');
        DWORD result = GetModuleFileNameW(module, buffer.data(), room);
        if (result == 0) throwLastSystemError();
        // A path that does not fit is cut and the result equals room. A path of 45 characters
        // gives 30 at first, then 45 with room 60. One of exactly 30 is retried too, as its NUL
        // needs a place.
        if (result < room) return fromWide(buffer.data(), result);
        room *= 2;
    }
}

// A pseudo handle: it needs no closing, so it is not wrapped in OsHandle.
HANDLE currentProcess() {
    return GetCurrentProcess();
}

MemoryInfo memoryInfo(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!psapi::processMemoryInfo(process, &counters, sizeof(counters))) throwLastSystemError();
    MemoryInfo m;
    m.pageFaultCount = counters.PageFaultCount;
    m.pagefileUsage = counters.PagefileUsage;
    m.peakPagefileUsage = counters.PeakPagefileUsage;
    m.peakWorkingSetSize = counters.PeakWorkingSetSize;
    m.quotaNonPagedPoolUsage = counters.QuotaNonPagedPoolUsage;
    m.quotaPagedPoolUsage = counters.QuotaPagedPoolUsage;
    m.quotaPeakNonPagedPoolUsage = counters.QuotaPeakNonPagedPoolUsage;
    m.quotaPeakPagedPoolUsage = counters.QuotaPeakPagedPoolUsage;
    m.workingSetSize = counters.WorkingSetSize;
    return m;
}

uint64_t workingSetSize() {
    return memoryInfo(currentProcess()).workingSetSize;
}

intptr_t tryShellOpen(HWND owner, TextView verb, TextView file, const std::optional<Text>& parameters,
                      const std::optional<Text>& directory, int showCommand) {
    auto params = optionalWide(parameters);
    auto dir = optionalWide(directory);
    HINSTANCE result =
        ShellExecuteW(owner, wide(verb).c_str(), wide(file).c_str(), pointer(params), pointer(dir), showCommand);
    return reinterpret_cast<intptr_t>(result);
}

HMODULE loadLibrary(TextView fileName) {
    std::wstring name = wide(fileName);
    bool bare = name.find_first_of(L"\\/:") == std::wstring::npos;
    // "version.dll" becomes the system directory, a backslash and that name. A name with a slash,
    // backslash or colon, even "C:x.dll", goes to LoadLibraryW unchanged.
    if (bare) {
        wchar_t directory[MAX_PATH + 1] = {};
        UINT n = GetSystemDirectoryW(directory, MAX_PATH);
        if (n == 0 || n > MAX_PATH) throwLastSystemError(fileName);
        name = std::wstring(directory, n) + L"\\" + name;
    }
    HMODULE module = LoadLibraryW(name.c_str());
    if (module == nullptr) throwLastSystemError(fileName);
    return module;
}

LibrarySearch restrictLibrarySearch() {
    using SetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
    auto setDefault = findOptionalFunction<SetDefaultDllDirectories>(u"kernel32.dll", "SetDefaultDllDirectories");
    // The stricter setting is tried first. A call that exists but fails falls through just like a
    // missing one, so the result names the setting that took effect.
    if (setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return LibrarySearch::SystemFolderOnly;
    using SetDllDirectory = BOOL(WINAPI*)(LPCWSTR);
    auto setDirectory = findOptionalFunction<SetDllDirectory>(u"kernel32.dll", "SetDllDirectoryW");
    if (setDirectory != nullptr && setDirectory(L"")) return LibrarySearch::WithoutCurrentFolder;
    return LibrarySearch::Unchanged;
}

}  // namespace kelvane::platform
