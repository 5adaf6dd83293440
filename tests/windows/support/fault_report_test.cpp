// The emergency report, read from a program that crashes on purpose
// (helper/fault_helper.cpp), started in a private directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/build_info.h"
#include "core/failure.h"
#include "test_thread.h"
#include "win_files.h"

namespace kelvane::faults {
namespace {

// Swaps the file name in this program's own path: C:\t\tests.exe becomes C:\t\fault_helper.exe.
// The helper must therefore lie beside the test program. Without a backslash, rfind's npos plus 1
// wraps to 0 and the bare name remains.
std::wstring helperPath() {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    return path.substr(0, path.rfind(L'\\') + 1) + L"fault_helper.exe";
}

// `exists` tells a missing file from an empty one, since both return an empty string. Sharing is
// wide open so that a handle still held elsewhere, even for writing or deleting, does not block
// the read.
std::string readFile(const std::wstring& path, bool& exists) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    exists = h != INVALID_HANDLE_VALUE;
    std::string out;
    if (!exists) return out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(h);
    return out;
}

// What one run leaves behind. The defaults stay where nothing was read, so an exit code of 0 may
// also mean that the helper never started.
struct HelperRun {
    DWORD exitCode = 0;
    std::string out;     // standard output
    std::string err;     // standard error
    std::string report;  // tmp-lrt.err
    bool reportExists = false;
};

// The tests expect the report on a standard error that is a pipe, and nothing on one that is a
// disk file.
enum class ErrorTo { Pipe, DiskFile };

// Runs the helper in a new directory with QUENBROOK_LOG set to `log` (none: unset).
// With `reportNameTaken` a folder named tmp-lrt.err is in the way of the report file.
HelperRun runHelper(const wchar_t* mode, const wchar_t* log = nullptr, ErrorTo errorTo = ErrorTo::Pipe,
                    bool reportNameTaken = false) {
    // With the process id this names a new directory for each run, such as kelvane-faults-4242-1,
    // so a report left by an earlier run is not taken for this one's.
    static int counter = 0;
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + L"kelvane-faults-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(++counter);
    CreateDirectoryW(dir.c_str(), nullptr);
    // A file cannot be created under a name that a folder already has, so the helper fails to open
    // its report.
    if (reportNameTaken) CreateDirectoryW((dir + L"\\tmp-lrt.err").c_str(), nullptr);

    // The TRUE makes handles created with this inheritable; together with the TRUE passed to
    // CreateProcessW it lets the helper use them as its standard handles.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE out =
        CreateFileW((dir + L"\\out.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    if (errorTo == ErrorTo::Pipe) {
        CreatePipe(&errRead, &errWrite, &inherit, 0);
        // CreatePipe made both ends inheritable, but the read end is for the test alone.
        SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    } else {
        errWrite = CreateFileW((dir + L"\\err.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                               nullptr);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = errWrite;
    // The quotes keep a path with spaces together as the program name.
    std::wstring command = L"\"" + helperPath() + L"\" " + mode;
    // The variable is set in the test's own environment, because the helper inherits that one. It
    // is removed again right after the start, so that it does not reach the next run.
    if (log != nullptr) {
        SetEnvironmentVariableW(L"QUENBROOK_LOG", log);
    } else {
        SetEnvironmentVariableW(L"QUENBROOK_LOG", nullptr);
    }
    PROCESS_INFORMATION info = {};
    HelperRun run;
    // CreateProcessW may write into the command line, hence data() on a string that is not const.
    // The new directory becomes the current one, which is where the report is looked for
    // afterwards.
    BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &startup, &info);
    SetEnvironmentVariableW(L"QUENBROOK_LOG", nullptr);
    CloseHandle(out);
    // The test's copy of the write end must be closed, or the reader below would never see the end
    // of the pipe. The helper's copy goes when the helper ends; if it did not start, the pipe ends
    // at once.
    CloseHandle(errWrite);
    EXPECT_TRUE(started);
    kelvane::testing::TestThread reader;
    if (errRead != nullptr) {
        // The pipe is drained while the helper runs. It holds a limited amount, and a helper
        // blocked on a full pipe would not end before the wait below gives up.
        reader = kelvane::testing::TestThread([&] {
            char buffer[4096];
            DWORD n = 0;
            while (ReadFile(errRead, buffer, sizeof(buffer), &n, nullptr) && n > 0) run.err.append(buffer, n);
        });
    }
    if (started) {
        // A minute is well above the few seconds the helper's watchdog needs. Ending a stuck
        // helper also closes its end of the pipe, without which the join below would hang.
        if (WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the helper did not end (a report that waits for the heap?)";
            TerminateProcess(info.hProcess, 1);
            WaitForSingleObject(info.hProcess, 5000);
        }
        GetExitCodeProcess(info.hProcess, &run.exitCode);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    // The thread appends to run.err, so that string must not be touched before the join, nor the
    // handle closed while the thread reads from it. With a disk file there is no thread to join.
    if (reader.joinable()) reader.join();
    if (errRead != nullptr) CloseHandle(errRead);
    bool exists = false;
    run.out = readFile(dir + L"\\out.txt", exists);
    if (errorTo == ErrorTo::DiskFile) run.err = readFile(dir + L"\\err.txt", exists);
    // Only here does it matter whether the file exists; `exists` above just fills the parameter.
    run.report = readFile(dir + L"\\tmp-lrt.err", run.reportExists);
    kelvane::testing::removeTree(std::u16string(dir.begin(), dir.end()));
    return run;
}

// Splits at CR LF, and a final line break adds no empty line: "a\r\nb\r\n" and "a\r\nb" both give
// a and b. Empty lines in between are kept. A lone LF stays inside its line, where the exact
// comparisons would fail on it.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// The value after `key` on the helper's standard output ("thread 0000002C").
std::string announced(const HelperRun& run, const std::string& key) {
    std::istringstream in(run.out);
    std::string word;
    while (in >> word) {
        if (word == key && in >> word) return word;
    }
    return "";
}

// Must stay above the two strings that use it: variables of one file are initialised in the order
// they are written. All three follow the build information, so a new build number needs no change
// here.
const std::string kBuild = std::to_string(build::kBuildNumber);
const std::string kHeader =
    "LumoLRT emergency dump from " + std::string(build::kProgramNameAnsi) + " (noHttpLog) " + kBuild;
const std::string kDeobfuscation = "(Deobfuscation file: " + std::string(build::kPlatformNameAnsi) + ":" +
                                   build::kProgramNameAnsi + "-" + kBuild + ".lrtmap)";
// Groups 1 and 2 are the first and last address, 3 the name, 4 the whole mark and 5 the address
// inside a "here is" mark. "  00400000..0040FFFF: fault_helper.exe = @" gives the mark " = @" and
// an empty group 5.
const std::regex kModuleLine(R"(  ([0-9A-F]{8})\.\.([0-9A-F]{8}): (\S+)( = @| <- here is ([0-9A-F]{8}))?)");
// An address in the program is an offset with as many digits as it needs; one outside it is an
// absolute address of exactly eight.
const std::regex kFrameLine(R"(  at (@\+0x[0-9A-F]+|0x[0-9A-F]{8}))");

struct ModuleLine {
    uint32_t first = 0, last = 0;
    std::string name, mark, here;
};

// The module list after "List of loaded modules:"; every line must have the module
// line's form, and the report must end there.
std::vector<ModuleLine> moduleList(const std::vector<std::string>& report) {
    std::vector<ModuleLine> out;
    size_t i = 0;
    while (i < report.size() && report[i] != "List of loaded modules:") ++i;
    // Without the heading `i` equals the size, the loop below does not run and the list comes back
    // empty.
    EXPECT_LT(i, report.size()) << "no module list";
    for (++i; i < report.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(report[i], m, kModuleLine)) {
            ADD_FAILURE() << "not a module line: " << report[i];
            // Goes on after a bad line, so that one run shows all of them.
            continue;
        }
        ModuleLine line;
        line.first = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
        line.last = static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16));
        line.name = m[3].str();
        line.mark = m[4].str();
        line.here = m[5].str();
        out.push_back(line);
    }
    return out;
}

TEST(EmergencyReport, AWildWriteGivesRegistersFramesAndModules) {
    HelperRun run = runHelper(L"wildwrite");
    EXPECT_EQ(run.exitCode, 127u);
    ASSERT_TRUE(run.reportExists);
    EXPECT_EQ(run.err, run.report) << "standard error (a pipe) gets the same report";
    EXPECT_EQ(run.report.substr(run.report.size() - 2), "\r\n");
    const std::vector<std::string> report = lines(run.report);
    // Guards the fixed positions 0 to 8 read below.
    ASSERT_GT(report.size(), 12u) << run.report;
    EXPECT_EQ(report[0], kHeader);
    EXPECT_EQ(report[1], "======================");
    EXPECT_EQ(report[2], "In thread: " + announced(run, "thread"));
    EXPECT_EQ(report[3], "Exception code: C0000005");
    // For an access violation the first parameter is the kind of access, 1 for a write and 0 for a
    // read, and the second is the address that was touched.
    EXPECT_EQ(report[4], "Exception parameter: 00000001");
    EXPECT_EQ(report[5], "Exception parameter: 12345678");
    // Register values differ from run to run, so only the form is checked: eight hex digits each,
    // as on 32-bit x86.
    EXPECT_TRUE(std::regex_match(report[6], std::regex("EAX = [0-9A-F]{8}  EBX = [0-9A-F]{8}  ECX = [0-9A-F]{8}  "
                                                       "EDX = [0-9A-F]{8}")))
        << report[6];
    EXPECT_TRUE(std::regex_match(report[7], std::regex("ESI = [0-9A-F]{8}  EDI = [0-9A-F]{8}  ESP = [0-9A-F]{8}  "
                                                       "EBP = [0-9A-F]{8}")))
        << report[7];
    // The first frame is the faulting instruction, inside the helper's wild-writing
    // function; its callers in the helper follow.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(report[8], m, std::regex(R"(  at @\+0x([0-9A-F]+))"))) << report[8];
    const unsigned long offset = std::stoul(m[1].str(), nullptr, 16);
    // substr(4) drops the first four characters of the announced value, and the rest is read as
    // hex like the frame's offset.
    const unsigned long start = std::stoul(announced(run, "code").substr(4), nullptr, 16);
    EXPECT_GE(offset, start);
    // With a start of 0x1A40 the offsets 0x1A40 to 0x1A5F pass.
    EXPECT_LT(offset, start + 32);
    size_t i = 9;
    int ownFrames = 0;
    for (; i < report.size() && report[i] != kDeobfuscation; ++i) {
        EXPECT_TRUE(std::regex_match(report[i], kFrameLine)) << report[i];
        if (report[i].rfind("  at @+0x", 0) == 0) ++ownFrames;
    }
    EXPECT_GE(ownFrames, 1) << run.report;
    ASSERT_LT(i, report.size()) << "no deobfuscation line";
    EXPECT_EQ(report[i + 1], "List of loaded modules:");

    const std::vector<ModuleLine> modules = moduleList(report);
    ASSERT_GE(modules.size(), 3u);
    // Listed from the last module the system reports to the first, the program.
    EXPECT_EQ(modules.back().name, "fault_helper.exe");
    EXPECT_EQ(modules.back().mark, " = @");
    bool kernel32 = false;
    // Leaves out the last entry, the program, which was checked above. Writing k + 1 on the left
    // avoids subtracting from an unsigned size.
    for (size_t k = 0; k + 1 < modules.size(); ++k) {
        EXPECT_EQ(modules[k].mark, "") << modules[k].name << ": the fault is in the program, marked as such";
        EXPECT_LT(modules[k].first, modules[k].last);
        if (_stricmp(modules[k].name.c_str(), "kernel32.dll") == 0) kernel32 = true;
    }
    EXPECT_TRUE(kernel32);
}

TEST(EmergencyReport, AFaultInASystemLibraryIsNotTranslatedAndMarksItsModule) {
    HelperRun run = runHelper(L"dllfault");
    EXPECT_EQ(run.exitCode, 127u);
    EXPECT_EQ(run.out.find("length"), std::string::npos) << "the fault was survived";
    const std::vector<std::string> report = lines(run.report);
    ASSERT_GT(report.size(), 10u) << run.report;
    EXPECT_EQ(report[3], "Exception code: C0000005");
    EXPECT_EQ(report[4], "Exception parameter: 00000000");
    EXPECT_EQ(report[5], "Exception parameter: 00000010");
    std::smatch m;
    // A bare address, not the "@" form, because the fault lies outside the program.
    ASSERT_TRUE(std::regex_match(report[8], m, std::regex(R"(  at 0x([0-9A-F]{8}))"))) << report[8];
    const std::string faultAddress = m[1].str();
    const uint32_t address = static_cast<uint32_t>(std::stoul(faultAddress, nullptr, 16));
    int marked = 0;
    for (const ModuleLine& module : moduleList(report)) {
        // What remains is the "here is" mark, which belongs on the one library that holds the
        // faulting address.
        if (module.mark.empty() || module.mark == " = @") continue;
        ++marked;
        EXPECT_EQ(_stricmp(module.name.c_str(), "msvcrt.dll"), 0) << module.name;
        EXPECT_EQ(module.here, faultAddress);
        EXPECT_GE(address, module.first);
        // Equality is allowed because the printed range includes its last address.
        EXPECT_LE(address, module.last);
    }
    EXPECT_EQ(marked, 1) << run.report;
}

TEST(EmergencyReport, AnUncaughtFailureGivesItsClassMessageAndTrace) {
    HelperRun run = runHelper(L"failure");
    EXPECT_EQ(run.exitCode, 127u);
    const std::vector<std::string> report = lines(run.report);
    ASSERT_GT(report.size(), 8u) << run.report;
    EXPECT_EQ(report[0], kHeader);
    EXPECT_EQ(report[2], "In thread: " + announced(run, "thread"));
    EXPECT_EQ(report[3], "Exception code: EC5EBD11");
    EXPECT_EQ(report[4], "quenbrook.LRT" + std::to_string(RuntimeFailure::kTypeNumber));
    // C3 BC is the UTF-8 form of a single letter, so the message is expected as UTF-8. The literal
    // is split because the "b" that follows is a hex digit and would be read as part of the \xBC
    // escape.
    EXPECT_EQ(report[5],
              "Escaped \xC3\xBC"
              "ber alles");
    size_t i = 6;
    int ownFrames = 0;
    for (; i < report.size() && report[i] != kDeobfuscation; ++i) {
        EXPECT_TRUE(std::regex_match(report[i], kFrameLine)) << report[i];
        if (report[i].rfind("  at @+0x", 0) == 0) ++ownFrames;
    }
    EXPECT_GE(ownFrames, 1);
    ASSERT_LT(i, report.size());
    EXPECT_EQ(moduleList(report).back().mark, " = @");
}

// Wine's crash dialog off, so that the system's own handling ends a crashed process at
// once (the test prefix has no one to close the dialog).
void noCrashDialog() {
    HKEY key = nullptr;
    // A failed ASSERT leaves only this function; the calling test would carry on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineDbg", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    DWORD zero = 0;
    RegSetValueExW(key, L"ShowCrashDialog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
    RegCloseKey(key);
}

TEST(EmergencyReport, HandlersOffLeaveFaultsToTheSystem) {
    noCrashDialog();
    struct Case {
        const wchar_t* mode;
        const wchar_t* log;
        DWORD exitCode;
        const char* out;  // expected on standard output
    };
    // Exit code 3 stands for two different ends: the helper catching a translated division fault,
    // and std::terminate. The expected output tells them apart. With the handlers off a fault is
    // not translated, and the process ends with the exception code itself as its exit code.
    const Case cases[] = {
        {L"divide", nullptr, 3, "caught quenbrook.LRT1061: c0000094"},
        {L"divide", L"console", 3, "caught quenbrook.LRT1061: c0000094"},
        {L"divide", L"console,nohandler", EXCEPTION_INT_DIVIDE_BY_ZERO, ""},
        {L"wildwrite", L"nohandler", EXCEPTION_ACCESS_VIOLATION, ""},
        {L"failure", L"nohandler", 3, ""},  // std::terminate's own end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << (c.log ? c.log : L"(unset)"));
        HelperRun run = runHelper(c.mode, c.log);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_FALSE(run.reportExists);
        EXPECT_EQ(run.err.find("LumoLRT"), std::string::npos);
        // An empty text means that nothing is expected of the output, not that it must be empty.
        if (*c.out != '\0') {
            EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        }
    }
}

TEST(EmergencyReport, TwoThreadsFaultingAtOnceGiveOneReport) {
    HelperRun run = runHelper(L"twothreads");
    EXPECT_EQ(run.exitCode, 127u);
    // The helper would print this if both threads came back from their faults.
    EXPECT_EQ(run.out.find("threads ended"), std::string::npos);
    size_t headers = 0;
    // The name stands once in a header, so counting it counts the reports, including one begun in
    // the middle of another.
    for (size_t p = run.report.find("LumoLRT"); p != std::string::npos; p = run.report.find("LumoLRT", p + 1)) {
        ++headers;
    }
    EXPECT_EQ(headers, 1u) << run.report;
    const std::vector<std::string> report = lines(run.report);
    ASSERT_GT(report.size(), 3u);
    // Either thread may get to report first, so only the form of the id can be checked.
    EXPECT_TRUE(std::regex_match(report[2], std::regex("In thread: [0-9A-F]{8}")));
    EXPECT_EQ(moduleList(report).back().mark, " = @");
}

TEST(EmergencyReport, TheReportNeedsNoHeapAndAllocatesNothing) {
    // The C runtime's heap is locked by another thread, and the helper's operator new
    // ends the process with 99 once the report has begun: the report still completes.
    HelperRun run = runHelper(L"heaplocked");
    EXPECT_EQ(run.exitCode, 127u);
    EXPECT_EQ(run.out.find("allocated during report"), std::string::npos);
    const std::vector<std::string> report = lines(run.report);
    ASSERT_GT(report.size(), 10u) << run.report;
    EXPECT_EQ(report[3], "Exception code: C0000005");
    EXPECT_EQ(moduleList(report).back().name, "fault_helper.exe");
}

TEST(EmergencyReport, AnotherThreadHoldingTheProcessHeapDoesNotStopTheReport) {
    HelperRun run = runHelper(L"processheaplocked");
    EXPECT_EQ(run.exitCode, 127u);
    EXPECT_EQ(run.out.find("allocated during report"), std::string::npos);
    ASSERT_TRUE(run.reportExists);
    // The file and the pipe must both be complete, so neither way out may depend on the held heap.
    EXPECT_EQ(run.err, run.report);
    const std::vector<std::string> report = lines(run.report);
    ASSERT_GT(report.size(), 10u) << run.report;
    EXPECT_EQ(report[0], kHeader);
    EXPECT_EQ(report[2], "In thread: " + announced(run, "thread"));
    EXPECT_EQ(report[3], "Exception code: C0000005");
    // The module list is complete, with the names of the modules.
    const std::vector<ModuleLine> modules = moduleList(report);
    ASSERT_GE(modules.size(), 3u);
    EXPECT_EQ(modules.back().name, "fault_helper.exe");
    EXPECT_EQ(modules.back().mark, " = @");
    bool kernel32 = false;
    for (const ModuleLine& module : modules) kernel32 = kernel32 || _stricmp(module.name.c_str(), "kernel32.dll") == 0;
    EXPECT_TRUE(kernel32) << run.report;
}

TEST(EmergencyReport, AReportThatCannotGoOnStillEndsTheProcessWith127) {
    // The report waits for the lock another thread holds: its watchdog ends the process
    // after a few seconds (the helper run itself gives up only after a minute).
    HelperRun run = runHelper(L"peblocked");
    // Just the exit code is checked, since how far the report got before it stopped is left open.
    EXPECT_EQ(run.exitCode, 127u);
}

TEST(EmergencyReport, WithoutVectoredHandlersFaultsAreNotTranslatedButReported) {
    HelperRun run = runHelper(L"noveh");
    EXPECT_NE(run.out.find("translation off"), std::string::npos) << run.out;
    // C0000094 is the integer division fault that the "divide" runs above catch as a failure. Here
    // it has to reach the report untranslated.
    EXPECT_EQ(run.out.find("caught"), std::string::npos) << run.out;
    EXPECT_EQ(run.exitCode, 127u);
    const std::vector<std::string> report = lines(run.report);
    ASSERT_GT(report.size(), 8u) << run.report;
    EXPECT_EQ(report[3], "Exception code: C0000094");
    EXPECT_EQ(moduleList(report).back().mark, " = @");
}

TEST(EmergencyReport, AStandardErrorOnDiskGetsNothing) {
    HelperRun run = runHelper(L"wildwrite", nullptr, ErrorTo::DiskFile);
    EXPECT_EQ(run.exitCode, 127u);
    EXPECT_TRUE(run.reportExists);
    EXPECT_EQ(lines(run.report)[0], kHeader);
    EXPECT_EQ(run.err, "");
}

TEST(EmergencyReport, WithoutTheFileTheReportGoesToStandardErrorOrNowhere) {
    HelperRun piped = runHelper(L"wildwrite", nullptr, ErrorTo::Pipe, true);
    EXPECT_EQ(piped.exitCode, 127u);
    ASSERT_FALSE(piped.err.empty());
    EXPECT_EQ(lines(piped.err)[0], kHeader);
    EXPECT_EQ(moduleList(lines(piped.err)).back().mark, " = @");

    // With the file name taken and standard error on disk no way out is left, yet the process must
    // still end with 127.
    HelperRun nowhere = runHelper(L"wildwrite", nullptr, ErrorTo::DiskFile, true);
    EXPECT_EQ(nowhere.exitCode, 127u);
    EXPECT_EQ(nowhere.err, "");
}

TEST(MemoryLimit, ExhaustionRaisesOutOfMemoryAndHandlersCanRun) {
    HelperRun run = runHelper(L"oom");
    EXPECT_EQ(run.exitCode, 5u) << run.out;
    const std::string caught =
        "caught quenbrook.LRT" + std::to_string(OutOfMemoryError::kTypeNumber) + ": Out of memory! ";
    // The second round shows that memory is usable again after the first exhaustion was caught,
    // and that the limit still holds.
    for (const char* round : {"round 1 ", "round 2 "}) {
        SCOPED_TRACE(round);
        const size_t at = run.out.find(round + caught);
        ASSERT_NE(at, std::string::npos) << run.out;
        // 1 MiB blocks (and a little more each) under a 256 MiB limit.
        const unsigned blocks = std::stoul(run.out.substr(at + std::strlen(round) + caught.size()));
        // 256 MiB hold at most 256 blocks of 1 MiB. The lower bound leaves 16 MiB for the blocks'
        // overhead and for what the process already uses.
        EXPECT_GE(blocks, 240u);
        EXPECT_LE(blocks, 257u);
    }
    EXPECT_NE(run.out.find("handler text"), std::string::npos);
    EXPECT_FALSE(run.reportExists);
}

TEST(MemoryLimit, ExhaustionBeforeStartUpEndsWith117) {
    HelperRun run = runHelper(L"oomearly");
    EXPECT_EQ(run.exitCode, 117u);
    // The whole of standard error is this one line, so no emergency report may have been written
    // there as well.
    EXPECT_EQ(run.err, "Out of memory!\r\n");
}

}  // namespace
}  // namespace kelvane::faults
