// A second process for the platform tests. Modes:
//   exit <code>                              exit with that code
//   sleep <ms>                               sleep, then exit 0
//   hold <path> <share> <ready> <release>    open the file with that share mode, signal
//                                            the ready event, wait for release
//   mutex <name> <ready> <release>           own the named mutex, signal, wait, and
//                                            exit without releasing it (abandoned)
//   env <name> <value> [<dir>]               exit 0 when the variable has the value
//                                            (and the current directory is dir)
//   stdout                                   checks of a redirected standard output
//   console                                  checks of a missing standard output
#include <windows.h>

#include <cwchar>
#include <string>

#include "core/failure.h"
#include "platform/files_win.h"

namespace {

using namespace kelvane;
using namespace kelvane::platform;

HANDLE openEvent(const wchar_t* name) {
    return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
}

int holdFile(wchar_t** argv) {
    DWORD share = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
    HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 10;
    HANDLE ready = openEvent(argv[4]);
    HANDLE release = openEvent(argv[5]);
    if (ready == nullptr || release == nullptr) return 11;
    SetEvent(ready);
    WaitForSingleObject(release, 60000);
    CloseHandle(file);
    return 0;
}

int holdMutex(wchar_t** argv) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, argv[2]);
    if (mutex == nullptr) return 10;
    HANDLE ready = openEvent(argv[3]);
    HANDLE release = openEvent(argv[4]);
    if (ready == nullptr || release == nullptr) return 11;
    SetEvent(ready);
    WaitForSingleObject(release, 60000);
    return 0;  // the mutex is abandoned
}

int checkEnvironment(wchar_t** argv) {
    wchar_t value[256] = {};
    DWORD n = GetEnvironmentVariableW(argv[2], value, 256);
    if (n == 0 || std::wcscmp(value, argv[3]) != 0) return 1;
    if (argv[4] != nullptr) {
        wchar_t current[MAX_PATH + 1] = {};
        GetCurrentDirectoryW(MAX_PATH, current);
        if (lstrcmpiW(current, argv[4]) != 0) return 4;
    }
    return 0;
}

// Standard output redirected to a pipe: a FileOutput named "(stdout)"; after close a
// raw write raises "(stdout): is closed", which the printer swallows.
int checkStandardOutput() {
    auto stream = makeStandardStream(STD_OUTPUT_HANDLE, u"(stdout)");
    auto* file = dynamic_cast<FileOutput*>(stream.get());
    if (file == nullptr) return 20;
    StandardPrinter printer(stream);
    printer.println(Text(u"before close"));
    printer.close();
    try {
        stream->print(u"after");
        return 21;
    } catch (const IoFailure& f) {
        if (f.message() != Text(u"(stdout): is closed")) return 22;
    }
    printer.println(Text(u"swallowed"));
    return 0;
}

// No standard output handle: a ConsoleOutput that gets a console on its first print,
// and takes the shared console handle again after close.
int checkConsole() {
    if (GetStdHandle(STD_OUTPUT_HANDLE) != nullptr) return 30;
    auto stream = makeStandardStream(STD_OUTPUT_HANDLE, u"(stdout)");
    if (dynamic_cast<ConsoleOutput*>(stream.get()) == nullptr) return 31;
    try {
        stream->print(u"first\r\n");
        // The print made the console: a second one cannot be allocated.
        if (AllocConsole()) return 33;
        stream->close();
        stream->print(u"again\r\n");
        stream->write(std::vector<uint8_t>{'b', 'y', 't', 'e', 's', '\r', '\n'});
        stream->close();
        // A second console stream shares the one console handle.
        ConsoleOutput other;
        other.print(u"other\r\n");
    } catch (const Failure&) {
        return 32;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring mode = argv[1];
    if (mode == L"exit" && argc == 3) return static_cast<int>(std::wcstoul(argv[2], nullptr, 10));
    if (mode == L"sleep" && argc == 3) {
        Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (mode == L"hold" && argc == 6) return holdFile(argv);
    if (mode == L"mutex" && argc == 5) return holdMutex(argv);
    if (mode == L"env" && (argc == 4 || argc == 5)) return checkEnvironment(argv);
    if (mode == L"stdout") return checkStandardOutput();
    if (mode == L"console") return checkConsole();
    return 3;
}
