/*
 * Reads environment variables, the Windows version and the loaded modules, and sets up the process
 * at start. Environment calls are repeated with more room when the answer did not fit. osVersion()
 * fills the portable record that the naming functions turn into text. initPlatform() sets up the
 * timer and the tick counter, installs the frame locator and logs the banner last.
 */
#include "platform/system_win.h"

#include "core/log.h"
#include "core/log_groups.h"
#include "core/stack.h"
#include "platform/errors_win.h"
#include "platform/optional_win.h"
#include "platform/psapi_win.h"
#include "platform/wide_win.h"
#include "support/clock_win.h"

namespace kelvane::platform {

std::optional<Text> environmentVariable(TextView name) {
    std::wstring key = wide(name);
    DWORD room = 30;
    for (;;) {
        std::wstring buffer(room, L'\0');
        DWORD result = GetEnvironmentVariableW(key.c_str(), buffer.data(), room);
        if (result == 0) return std::nullopt;
        // A value that fits gives its length (below the room, the NUL needs one);
        // otherwise the answer is the room needed.
        if (result < room) return fromWide(buffer.data(), result);
        // The loop asks again because the value may have grown between two calls. A value of 40
        // characters answers 41 to the first call; the next has room for 42 and returns 40.
        room = result + 1;
    }
}

Text expandEnvironment(TextView text) {
    std::wstring source = wide(text);
    // This first guess leaves out the NUL, so even a text without references takes two attempts:
    // "abc" offers 3, is told 4, then fits. The count returned includes the NUL, hence the result
    // - 1 below.
    DWORD room = static_cast<DWORD>(source.size());
    if (room == 0) room = 1;
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::wstring buffer(room, L'\0');
        DWORD result = ExpandEnvironmentStringsW(source.c_str(), buffer.data(), room);
        if (result < 1) throwLastOsFailure();
        if (result <= room) return fromWide(buffer.data(), result - 1);
        room = result;
    }
    return Text(text);
}

OsVersion osVersion() {
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BOOL ok = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
#pragma GCC diagnostic pop
    if (!ok) throwLastOsFailure();
    OsVersion v;
    v.buildNumber = info.dwBuildNumber;
    v.majorVersion = info.dwMajorVersion;
    v.minorVersion = info.dwMinorVersion;
    v.platformId = info.dwPlatformId;
    // The scan stops at the array's 128 units, so it does not depend on a terminating NUL.
    size_t length = 0;
    while (length < 128 && info.szCSDVersion[length] != 0) ++length;
    v.servicePack = fromWide(info.szCSDVersion, length);
    v.productType = info.wProductType;
    SYSTEM_INFO system = {};
    using NativeInfo = void(WINAPI*)(LPSYSTEM_INFO);
    // In a 32-bit process on x64 Windows, GetSystemInfo describes the emulated x86 processor (0)
    // and the native call the real one (9). windowsName() needs the real one to tell XP x64 from
    // Windows Server 2003.
    if (auto native = findOptionalFunction<NativeInfo>(u"Kernel32.dll", "GetNativeSystemInfo")) {
        native(&system);
    } else {
        GetSystemInfo(&system);
    }
    v.processorArchitecture = system.wProcessorArchitecture;
    return v;
}

Text windowsName() {
    return windowsName(osVersion());
}
Text osVersionText() {
    return osVersionText(osVersion());
}

std::vector<LoadedModule> loadedModules() {
    std::vector<LoadedModule> modules;
    HMODULE handles[kMaxModulesForTraces + 1];
    DWORD needed = 0;
    HANDLE self = GetCurrentProcess();
    if (!psapi::enumProcessModules(self, handles, sizeof(handles), &needed)) return modules;
    size_t count = needed / sizeof(HMODULE);
    // The system reports the bytes needed for all modules, even those that did not fit the array,
    // so count can exceed the handles read. This check keeps the loop below inside the array.
    if (count > kMaxModulesForTraces) {
        // Too many to be worth a table: report one more than the limit so that callers
        // see "too many" without reading them all.
        modules.resize(kMaxModulesForTraces + 1);
        return modules;
    }
    for (size_t i = 0; i < count; ++i) {
        MODULEINFO info = {};
        // A module can be unloaded after it was listed, so one that cannot be queried is left out
        // instead of ending the whole table. A name of length 0 does not drop the entry.
        if (!psapi::moduleInformation(self, handles[i], &info, sizeof(info))) continue;
        wchar_t name[MAX_PATH + 1] = {};
        DWORD length = psapi::moduleBaseName(self, handles[i], name, MAX_PATH);
        LoadedModule m;
        m.base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
        m.size = info.SizeOfImage;
        m.name = fromWide(name, length);
        modules.push_back(std::move(m));
    }
    return modules;
}

void installFrameLocator() {
    // The module table is read when a trace is resolved, not now, so libraries loaded later are
    // found too. The last argument is the executable's own base address.
    setFrameLocator([](const std::vector<uintptr_t>& frames) {
        LastErrorKeeper keep;
        return locateInModules(frames, loadedModules(), reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
    });
}

void initPlatform() {
    // winmm is no KnownDLL: taken from the system folder at run time, never imported.
    using TimeBeginPeriod = UINT(WINAPI*)(UINT);
    if (auto begin = findOptionalFunction<TimeBeginPeriod>(u"winmm.dll", "timeBeginPeriod")) begin(1);
    // The resolution of timeGetTime follows the period requested through timeBeginPeriod, so the
    // two belong together. If either function is missing, start-up goes on without it.
    if (auto tick = findOptionalFunction<TickCounter>(u"winmm.dll", "timeGetTime")) setTickCounter(tick);
    installFrameLocator();
    // The language id is an unsigned 16-bit value; through int16_t an id with its top bit set
    // prints as a negative number. windowsName() may raise OsFailure, which then leaves
    // initPlatform() with the steps above already done.
    log(LogMessage(u"Windows library intialized. Ansi charset:" + decimalText(GetACP()) + u". User language: " +
                   decimalText(static_cast<int16_t>(GetUserDefaultLangID())) + u". Os:" + windowsName()),
        Level::Info, LogGroup::Platform);
}

}  // namespace kelvane::platform
