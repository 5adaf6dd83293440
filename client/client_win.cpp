// QuenbrookClient.exe, the reference client that the installer installs and starts.
//
// What it does, for the installer's sake:
//   - reads its group from "lumolauncher-global.txt" beside the executable (the plain
//     product when the file is missing);
//   - while it runs (except with -uninstall) it holds the mutexes
//     "QuenbrookClientRunning" + g and "QuenbrookClientPid" + g + its process id;
//   - it shows a small main window of class "QuenbrookClientMainWindow" + g that says
//     the service is installed, and ends when that window receives the stop request
//     (WM_COPYDATA with dwData 2) or is closed.
//
// Command-line words (anything else is ignored):
//   -inv:<word>          how it was started ("installer", "startmenu", ...)
//   -afterinstall:<word> the build's after-install action; "dialog" makes the window
//                        greet the user after an installation
//   -installonly         do the install-time work only: record the start (below) and end
//                        at once, without a window
//   -launcherwait        the starter waits for this process; recorded, and with
//                        -installonly it is why the client ends as soon as it is done
//   -uninstall           remove the installation this client belongs to (its group from
//                        "lumolauncher-global.txt", the folder it runs from checked
//                        against the group's installation) with the installer's own
//                        removal code; client/README.md says what it does and returns
//   -silent              with -uninstall: no window or message box at all
//   -launchrunonce:false accepted with -uninstall; this client keeps no run-once work
//   -cleanup:<group>     delete what a removal of the group left for the user's next
//                        logon (the command it leaves under RunOnce; client/README.md)
//
// Exit codes: 0 after a window or install-only run; 2 when the main window cannot be
// made. With -uninstall: UninstallExitCode in app/removal/client_uninstall.h (client/README.md).
//
// Each start is recorded under HKEY_CURRENT_USER\Software\Quenbrook\<product>\Client:
// "LastCommandLine" (the arguments as given) and "LastMode" ("installonly" or "window").
#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "app/client/client_interface.h"
#include "core/failure.h"
#include "core/text.h"
#include "data/buffer.h"
#include "platform/handle_win.h"
#include "platform/path.h"
#include "platform/process_win.h"
#include "platform/registry_value.h"
#include "platform/registry_win.h"
#include "platform/wide_win.h"
#include "support/strings.h"
#include "ui/common_controls_win.h"
#include "uninstall_win.h"

namespace {

namespace client = kelvane::app::client;
namespace ui = kelvane::ui;

using kelvane::platform::wide;

// The launcher settings file holds one short line; no more than this is read of it.
constexpr int32_t kSettingsReadLimit = 4096;

// The group of the launcher settings file beside the executable, or the plain product
// when it cannot be read.
client::Name readGroup() {
    try {
        const kelvane::platform::FilePath exe(kelvane::platform::moduleFileName());
        const kelvane::platform::FilePath file =
            kelvane::platform::FilePath::child(exe.parentText(), client::kLauncherSettingsFileName);
        const std::vector<uint8_t> bytes = kelvane::readFileBytes(file, kSettingsReadLimit);
        if (bytes.empty()) return client::Name();
        return client::groupFromLauncherSettings(kelvane::fromBytes(bytes.data(), 0, bytes.size()));
    } catch (const kelvane::Failure&) {
        return client::Name();
    }
}

struct Options {
    std::wstring invokedBy;
    std::wstring afterInstall;
    bool installOnly = false;
    bool launcherWait = false;
    bool uninstall = false;
    bool silent = false;
    std::optional<std::wstring> cleanup;  // -cleanup:<group>
    std::wstring commandLine;             // the arguments, joined by spaces
};

Options readOptions() {
    Options options;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; argv != nullptr && i < count; ++i) {
        std::wstring arg = argv[i];
        if (!options.commandLine.empty()) options.commandLine += L' ';
        options.commandLine += arg;
        if (arg.rfind(L"-inv:", 0) == 0)
            options.invokedBy = arg.substr(5);
        else if (arg.rfind(L"-afterinstall:", 0) == 0)
            options.afterInstall = arg.substr(14);
        else if (arg == L"-installonly")
            options.installOnly = true;
        else if (arg == L"-launcherwait")
            options.launcherWait = true;
        else if (arg == L"-uninstall")
            options.uninstall = true;
        else if (arg == L"-silent")
            options.silent = true;
        else if (arg.rfind(L"-cleanup:", 0) == 0)
            options.cleanup = arg.substr(9);
    }
    if (argv != nullptr) LocalFree(argv);
    return options;
}

// The record is a courtesy: the client works without it, so a failure to write it, or
// either of its values, is ignored.
void recordStart(const client::Name& group, const Options& options) {
    namespace platform = kelvane::platform;
    platform::KeyHandle key;
    try {
        key = platform::createKey(HKEY_CURRENT_USER, client::clientStateKeyPath(group), 0, KEY_SET_VALUE);
    } catch (const kelvane::Failure&) {
        return;
    }
    auto set = [&](const char16_t* name, const std::wstring& value) {
        try {
            platform::setValue(key.get(), name, platform::stringValue(platform::fromWide(value)));
        } catch (const kelvane::Failure&) {
        }
    };
    set(u"LastCommandLine", options.commandLine);
    set(u"LastMode", options.installOnly ? L"installonly" : L"window");
}

std::wstring g_message;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COPYDATA: {
            auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (data != nullptr && data->dwData == ui::CopyDataKind::Stop) {
                DestroyWindow(window);
                return TRUE;
            }
            return FALSE;
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT area;
            GetClientRect(window, &area);
            InflateRect(&area, -12, -12);
            DrawTextW(dc, g_message.c_str(), -1, &area, DT_LEFT | DT_WORDBREAK);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

int runWindow(HINSTANCE instance, const client::Name& group, const Options& options, int show) {
    const std::wstring product = wide(client::productName(group));
    const std::wstring className = wide(client::mainWindowClass(group));
    g_message = product + L" is installed and running.";
    if (options.afterInstall == L"dialog" && options.invokedBy == L"installer") {
        g_message +=
            L"\r\n\r\nThe installation has finished. You can close this window; the service "
            L"stays available from the start menu.";
    }
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = className.c_str();
    if (RegisterClassW(&windowClass) == 0) return 2;
    HWND window = CreateWindowExW(0, className.c_str(), product.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 420, 160, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 2;
    ShowWindow(window, show);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
    // Before any window or message box (see ui/common_controls_win.h).
    kelvane::ui::loadCommonControls();
    const Options options = readOptions();
    if (options.cleanup) {
        // Run at the user's next logon (client/README.md); like the uninstall it holds
        // no client mutex.
        return kelvane::app::cleanupAtLogon(kelvane::platform::fromWide(*options.cleanup));
    }
    if (options.uninstall) {
        // An uninstalling client holds none of the client mutexes: an installer's
        // shutdown neither waits for it nor ends it (its forced stop would end it with
        // exit code 0, which reads as "removed").
        return static_cast<int>(kelvane::app::uninstallWithClient(options.silent));
    }
    const client::Name group = readGroup();
    // The mutexes come first, before anything is shown, so that an installer's shutdown
    // finds every client process, whatever it was started for. They are held until the
    // process ends.
    const std::wstring running = wide(client::runningMutexName(group));
    const std::wstring pid = wide(client::pidMutexPrefix(group) + kelvane::decimalText(GetCurrentProcessId()));
    kelvane::platform::OsHandle runningMutex(CreateMutexW(nullptr, FALSE, running.c_str()));
    kelvane::platform::OsHandle pidMutex(CreateMutexW(nullptr, FALSE, pid.c_str()));
    recordStart(group, options);
    return options.installOnly ? 0 : runWindow(instance, group, options, show);
}
