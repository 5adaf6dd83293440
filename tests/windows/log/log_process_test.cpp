// The log of a whole process, seen from outside: this test program starts a copy of
// itself that plays one logging scenario before the test runner starts, with its
// standard output and standard error going to files.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "log/config.h"
#include "log/config_win.h"
#include "log_win_fixture.h"
#include "platform/system_win.h"

namespace kelvane {
namespace {

using testing::LogDirTest;
using testing::namesStartingWith;
using testing::readBytes;

// Its presence in the environment is what turns a copy of this program into the child process.
constexpr wchar_t kScenarioVariable[] = L"KELVANE_LOG_TEST_SCENARIO";

// What the installer does around its run: the early start-up entries (dropped), the
// switches from QUENBROOK_LOG, configure, the start-up entries, some steps, shutdown.
void startLogging() {
    // Called before configure, so nothing may come of it. The console test would see a second
    // Platform line if these entries were kept.
    writeStartupEntries();
    LogSwitches switches = readLogSwitches(platform::environmentVariable(u"QUENBROOK_LOG"), false);
    configure(switches.file, switches.console);
    writeStartupEntries();
}

// Writes count + 4 entries. The error has a description as well, and the entry with level 138
// shows that a level given as a bare number still gets through.
void logSteps(int count) {
    log(Text(u"Plugin has exit"), Level::Info, Text(u"installer"));
    log(Text(u"Could not write file"), Text(u"When writing file C:\\x: "), Level::Error, Text(u"installer"));
    log(Text(u"Odd value"), 138, Text(u"ParseMisc"));
    for (int i = 0; i < count; ++i) log(u"step " + decimalText(i), Level::Info, Text(u"installer"));
    log(Text(u"last words"), Level::Info, Text(u"installer"));
}

// Runs before main when the scenario variable is set, and ends the process.
const bool scenarioRan = [] {
    wchar_t value[64] = {};
    // A return of 0 means that the variable is unset. This is the normal test run, which goes on
    // to main. The longest scenario name has 14 characters, so the buffer is ample.
    if (GetEnvironmentVariableW(kScenarioVariable, value, 64) == 0) return false;
    const std::wstring scenario = value;
    startLogging();
    if (scenario == L"steps-shutdown") {
        logSteps(3);
        shutdown();
        ExitProcess(0);  // no C runtime exit handlers: only what shutdown wrote out counts
    }
    if (scenario == L"steps-exit") {
        // 200 steps end with step 199, which the parent looks for along with the last words.
        logSteps(200);
        std::exit(0);  // no shutdown: the exit handler must write out what is buffered
    }
    // A scenario name that matches nothing ends with code 3, so a misspelt one fails the parent's
    // check for 0 instead of passing with an empty log.
    ExitProcess(3);
}();

struct ChildResult {
    DWORD exitCode = 0;
    std::string out;
    std::string err;
};

// Starts the child with the test's own directory as its current one, so the log files it writes
// can be found and counted there.
class LogOfAProcess : public LogDirTest {
protected:
    // Runs one scenario to its end and returns its exit code and both outputs. A null quenbrookLog
    // removes the variable, so the child sees it as unset.
    ChildResult run(const wchar_t* scenario, const wchar_t* quenbrookLog) {
        ChildResult result;
        // TRUE makes the two file handles inheritable. Without it the child could not use them as
        // its standard output and error.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const Text outPath = file("child-out.txt");
        const Text errPath = file("child-err.txt");
        HANDLE out = CreateFileW(platform::wide(outPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileW(platform::wide(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(out, INVALID_HANDLE_VALUE);
        EXPECT_NE(err, INVALID_HANDLE_VALUE);
        wchar_t exe[MAX_PATH + 1] = {};
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        // The quotes keep a program path with spaces in one piece.
        std::wstring commandLine = L"\"" + std::wstring(exe) + L"\"";
        // The child gets a copy of this process's environment, so both variables must be set
        // before CreateProcessW. They are removed right after it, so that a later child does not
        // start with stale values.
        SetEnvironmentVariableW(kScenarioVariable, scenario);
        SetEnvironmentVariableW(L"QUENBROOK_LOG", quenbrookLog);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        // CreateProcessW may write to the command line, so it gets the string's own buffer and not
        // a constant.
        BOOL started = CreateProcessW(exe, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      platform::wide(dir()).c_str(), &startup, &process);
        SetEnvironmentVariableW(kScenarioVariable, nullptr);
        SetEnvironmentVariableW(L"QUENBROOK_LOG", nullptr);
        // The child has its own inherited handles by now. These copies are closed whether or not
        // it started.
        CloseHandle(out);
        CloseHandle(err);
        EXPECT_TRUE(started);
        if (started) {
            // After a timeout the exit code reads as STILL_ACTIVE, which is 259, so the callers'
            // check for 0 fails as well.
            EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
            GetExitCodeProcess(process.hProcess, &result.exitCode);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        // Both files are read after the wait, when the child has written all it is going to write.
        result.out = readBytes(outPath);
        result.err = readBytes(errPath);
        return result;
    }
};

// Splits at "\n", dropping the empty piece after a final "\n".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Text after the last newline still counts as a line: "a\n\nb" gives "a", "" and "b". A
        // "\r" stays in its piece.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST_F(LogOfAProcess, ConsoleLoggingPrintsExactLinesAndWritesNoFile) {
    ChildResult child = run(L"steps-shutdown", L"console");
    EXPECT_EQ(child.exitCode, 0u);
    std::vector<std::string> out = lines(child.out);
    // Four start-up lines, the installer line, the ParseMisc line, three steps, the last words and
    // the shutdown line make eleven. The error goes to standard error and is not among them.
    ASSERT_EQ(out.size(), 11u) << child.out;
    EXPECT_EQ(out[0], "[SLogInst  defbr]  NoServerLogInstance start for 1");
    // The process id and the version differ from run to run, so this line is checked in parts.
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(out[1].rfind("[pinit     defbr]  Platform:win32_i386_ansi. Version:", 0), 0u) << out[1];
    EXPECT_NE(out[1].find(". Processid:"), std::string::npos);
    EXPECT_TRUE(out[1].ends_with(". Runtime:LumoLRT 100115. RuntimeArgs:NA")) << out[1];
    EXPECT_EQ(out[2],
              "[pinit     defbr]  This is kelvane (noHttpLog) 1001150 built 2010-01-15 10:46:23 GMT from tiv100");
    EXPECT_EQ(out[3], "[pinit     defbr]  @#$ Log obfuscation key win32_i386_ansi:kelvane-1001150.strings $#@");
    EXPECT_EQ(out[4], "[installer defbr]  Plugin has exit");
    EXPECT_EQ(out[5], "[ParseMisc defbr]  Odd value");
    EXPECT_EQ(out[6], "[installer defbr]  step 0");
    EXPECT_EQ(out[8], "[installer defbr]  step 2");
    EXPECT_EQ(out[9], "[installer defbr]  last words");
    // The source name is padded to ten characters. LogShtdown fills all ten, so no space is left
    // before defbr.
    EXPECT_EQ(out[10], "[LogShtdowndefbr]  Shutdown called");
    // The description comes first and gets a colon of its own, hence ": :" after the path, which
    // already ended in a colon and a space.
    EXPECT_EQ(child.err, "[installer defbr]  When writing file C:\\x: :\n[installer defbr]  Could not write file\n");
    EXPECT_TRUE(namesStartingWith(dir(), "log_").empty());
}

TEST_F(LogOfAProcess, UnsetVariablePrintsNothingAndWritesNoFile) {
    ChildResult child = run(L"steps-shutdown", nullptr);
    EXPECT_EQ(child.exitCode, 0u);
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, "");
    EXPECT_TRUE(namesStartingWith(dir(), "log_").empty());
}

TEST_F(LogOfAProcess, FileKeepsTheLastEntriesAfterShutdown) {
    ChildResult child = run(L"steps-shutdown", L"file");
    EXPECT_EQ(child.exitCode, 0u);
    EXPECT_EQ(child.out, "");
    std::vector<std::string> names = namesStartingWith(dir(), "log_NORMAL_kelvane_");
    ASSERT_EQ(names.size(), 1u);
    // The letter a together with the single name shows that no rotation took place.
    EXPECT_TRUE(names[0].ends_with("_a.txt")) << names[0];
    std::string content = readBytes(file(names[0]));
    EXPECT_NE(content.find("[installer defbr]  last words\r\n"), std::string::npos) << content;
    EXPECT_NE(content.find("[LogShtdowndefbr]  Shutdown called\r\n"), std::string::npos) << content;
    // In the file the error has a header line with its level, its thread and the description,
    // whereas the console splits it into two plain lines.
    EXPECT_NE(content.find("| Level: ERROR | Thread: Main | Desc: When writing file C:\\x: \r\n"), std::string::npos);
}

TEST_F(LogOfAProcess, FileKeepsTheLastEntriesWhenTheProcessExitsWithoutShutdown) {
    // With both outputs on, the same last entry must reach the file with "\r\n" and the console
    // with "\n".
    ChildResult child = run(L"steps-exit", L"file,console");
    EXPECT_EQ(child.exitCode, 0u);
    std::vector<std::string> names = namesStartingWith(dir(), "log_NORMAL_kelvane_");
    ASSERT_EQ(names.size(), 1u);
    std::string content = readBytes(file(names[0]));
    EXPECT_NE(content.find("[installer defbr]  step 199\r\n"), std::string::npos);
    EXPECT_NE(content.find("[installer defbr]  last words\r\n"), std::string::npos);
    EXPECT_NE(child.out.find("[installer defbr]  last words\n"), std::string::npos);
}

}  // namespace
}  // namespace kelvane
