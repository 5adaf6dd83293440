// The installer's relaunch, for real: this program plays the elevated parent and the
// relaunched child. Options (all passed on to the child unchanged):
//   -record:<file>     the child writes its command line there (UTF-16)
//   -childexit:<code>  the child's exit code
//   -machine:<key>     the parent's HKEY_LOCAL_MACHINE is redirected to HKCU\<key>
// Without -restarted it is the parent: it relaunches itself with its own token as the
// "desktop user's" (Wine has no second account) and ends with the returned code. The
// log goes to the console.
#include <windows.h>

#include <shellapi.h>

#include "app/elevation/elevation_win.h"
#include "app/startup/options.h"
#include "core/log.h"
#include "log/config_win.h"
#include "platform/handle_win.h"
#include "platform/token_win.h"
#include "platform/wide_win.h"
#include "support/strings.h"

using namespace kelvane;

int wmain(int, wchar_t**) {
    std::vector<Text> arguments;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) arguments.push_back(platform::fromWide(argv[i]));
    LocalFree(argv);
    const OptionsMap options = parseOptions(arguments);

    if (hasOption(options, u"restarted")) {
        const std::wstring record = platform::wide(options.at(u"record"));
        HANDLE file = CreateFileW(record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        const wchar_t* line = GetCommandLineW();
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t)), &written, nullptr);
        CloseHandle(file);
        return parseInt(options.at(u"childexit"));
    }

    configure(false, true);
    HKEY machine = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, platform::wide(options.at(u"machine")).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &machine, nullptr) != ERROR_SUCCESS ||
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine) != ERROR_SUCCESS) {
        return 2;
    }
    RegCloseKey(machine);
    app::WinRelaunchSystem system;
    platform::SystemHandle token = platform::systemHandle(
        platform::openProcessToken(GetCurrentProcess(), TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY));
    const int32_t code = app::relaunchAsDesktopUser(options, std::move(token), u"", system);
    shutdown();
    return code;
}
