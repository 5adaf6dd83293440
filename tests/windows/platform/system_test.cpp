/*
 * Checks the wrappers for resources, environment, system facts, optional functions, error texts
 * and handle ownership on the live system, often by comparing their answer with that of the raw
 * Win32 call. Several tests plant a value in the thread's last error first, to see whether a
 * wrapper keeps or replaces it, so no other call may slip in before it is read. Some state is
 * shared by the whole process: the fixture deletes its environment variables, the frame locator is
 * taken out again, and lookup counts are compared as differences.
 */
#include <windows.h>

#include <psapi.h>

#include <gtest/gtest.h>

#include "capture_sender.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/stack.h"
#include "platform/errors_win.h"
#include "platform/handle_win.h"
#include "platform/optional_win.h"
#include "platform/path.h"
#include "platform/process_win.h"
#include "platform/resources_win.h"
#include "platform/system_win.h"
#include "platform/wide_win.h"
#include "support/clock.h"
#include "support/strings.h"

namespace kelvane::platform {
namespace {

TEST(Resources, RcdataIsAViewIntoTheLoadedImage) {
    std::span<const uint8_t> bytes = loadResource(501);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "neutral resource bytes");
    // No copy: the bytes lie inside this executable's mapped image.
    MODULEINFO info = {};
    ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &info, sizeof(info)));
    auto base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
    auto at = reinterpret_cast<uintptr_t>(bytes.data());
    EXPECT_GE(at, base);
    EXPECT_LE(at + bytes.size(), base + info.SizeOfImage);
    // A resource stored for US English is found by the language-neutral lookup.
    std::span<const uint8_t> english = loadResource(502);
    EXPECT_EQ(std::string(english.begin(), english.end()), "english resource");
}

TEST(Resources, MissingIdRaisesResourceNameNotFound) {
    try {
        // A missing id must throw; an empty span could be mistaken for an empty resource.
        loadResource(10799);
        FAIL() << "found a missing resource";
    } catch (const SystemError& f) {
        EXPECT_EQ(f.code(), ERROR_RESOURCE_NAME_NOT_FOUND);
    }
}

class EnvironmentTest : public ::testing::Test {
protected:
    // Passing null deletes a variable. This runs after a failed assertion too, so no value leaks
    // into a later test.
    void TearDown() override {
        SetEnvironmentVariableW(L"KELVANE_T", nullptr);
        SetEnvironmentVariableW(L"KELVANE_LONG", nullptr);
    }
};

TEST_F(EnvironmentTest, UnsetAndEmptyReadAsAbsentLongValuesWhole) {
    EXPECT_EQ(environmentVariable(u"KELVANE_T"), std::nullopt);
    // An empty value does set the variable, yet it must read the same as an unset one.
    SetEnvironmentVariableW(L"KELVANE_T", L"");
    EXPECT_EQ(environmentVariable(u"KELVANE_T"), std::nullopt);
    // With the terminator, 29 characters need 30 places and 30 need 31, so a miscounted terminator
    // at that size would show; 5000 shows that long values are not cut.
    for (size_t length : {size_t(1), size_t(29), size_t(30), size_t(100), size_t(5000)}) {
        Text value(length, u'v');
        // A character outside ASCII, so the comparison covers more than plain letters; at length 1
        // it is the whole value.
        value[0] = u'\u00E9';
        SetEnvironmentVariableW(L"KELVANE_LONG", wide(value).c_str());
        EXPECT_EQ(environmentVariable(u"KELVANE_LONG"), value) << length;
    }
}

TEST_F(EnvironmentTest, ExpansionGrowsTheBufferAndLeavesUnknownNames) {
    Text value(300, u'z');
    SetEnvironmentVariableW(L"KELVANE_T", wide(value).c_str());
    // The 13 characters of input become 302, so a buffer sized by the input would be too small.
    EXPECT_EQ(expandEnvironment(u"%KELVANE_T%\\x"), value + u"\\x");
    EXPECT_EQ(expandEnvironment(u"%KELVANE_UNSET_NAME%"), u"%KELVANE_UNSET_NAME%");
    EXPECT_EQ(expandEnvironment(u""), u"");
    EXPECT_EQ(expandEnvironment(u"plain"), u"plain");
}

TEST(SystemFacts, VersionAndNameAreRead) {
    OsVersion v = osVersion();
    EXPECT_GE(v.majorVersion, 5u);
    EXPECT_EQ(v.platformId, static_cast<uint32_t>(VER_PLATFORM_WIN32_NT));
    EXPECT_GE(v.productType, 1);
    EXPECT_EQ(windowsName(), windowsName(v));
    // The service pack comes last, after a dot that stays when it is empty: version 10.0, build
    // 19045, platform 2 gives "10.0.19045.2.".
    EXPECT_EQ(osVersionText(), decimalText(v.majorVersion) + u"." + decimalText(v.minorVersion) + u"." +
                                   decimalText(v.buildNumber) + u"." + decimalText(v.platformId) + u"." +
                                   v.servicePack);
}

TEST(SystemFacts, InitPlatformLogsTheBannerAndLocatesFrames) {
    // Must exist before initPlatform, which logs the banner while it runs.
    kelvane::testing::ScopedLogCapture capture;
    initPlatform();
    // The whole text is compared, spelling included, so it has to change together with the logged
    // one. The language id is printed as a signed 16-bit number: 0x0409 gives 1033, but values
    // from 0x8000 up come out negative.
    Text expected = u"Windows library intialized. Ansi charset:" + decimalText(GetACP()) + u". User language: " +
                    decimalText(static_cast<int16_t>(GetUserDefaultLangID())) + u". Os:" + windowsName();
    bool found = false;
    for (const LogEntry& e : capture.entries())
        if (e.message.textForm() == expected && e.group == u"platwin" && e.level == Level::Info) found = true;
    EXPECT_TRUE(found) << narrow(expected);

    uintptr_t own = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)) + 0x1234;
    uintptr_t kernel =
        reinterpret_cast<uintptr_t>(procAddress<void (*)()>(GetModuleHandleW(L"kernel32.dll"), "GetTickCount"));
    // One address for each form: inside this program (offset only), inside another module (its
    // name and offset), and in no module (the bare address).
    std::vector<Text> located = locateFrames({own, kernel, 0x10});
    ASSERT_EQ(located.size(), 3u);
    EXPECT_EQ(located[0], u"@+0x1234");
    EXPECT_TRUE(toLowerCase(located[1]).starts_with(u"kernel32.dll+0x")) << narrow(located[1]);
    EXPECT_EQ(located[2], u"0x10");
    // A failure's stack names this program's frames.
    RuntimeFailure f(Text(u"trace"));
    EXPECT_NE(failureText(f).find(u"\tat @+0x"), Text::npos);
    // The locator is process-wide; left in place, it would shape the failure texts of later tests.
    setFrameLocator(nullptr);

    // winmm (no KnownDLL, not imported) comes from the system folder, and the clock
    // reads its counter.
    HMODULE winmm = GetModuleHandleW(L"winmm.dll");
    // GetModuleHandleW loads nothing, so winmm must already be in the process at this point.
    ASSERT_NE(winmm, nullptr);
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(toLowerCase(moduleFileName(winmm)), toLowerCase(fromWide(system, length) + u"\\winmm.dll"));
    auto timeGetTime = procAddress<DWORD(WINAPI*)()>(winmm, "timeGetTime");
    ASSERT_NE(timeGetTime, nullptr);
    const DWORD before = timeGetTime();
    const uint32_t raw = readTickCounter();
    const DWORD after = timeGetTime();
    // The reading must fall between the two direct ones. Unsigned differences keep this true when
    // the counter wraps: before 0xFFFFFFFE, raw 1 and after 3 give 3 <= 5.
    EXPECT_LE(static_cast<uint32_t>(raw - before), static_cast<uint32_t>(after - before));
}

TEST(OptionalFunctions, FoundMissingAndCachedOnce) {
    using TickCount = ULONGLONG(WINAPI*)();
    auto tick = findOptionalFunction<TickCount>(u"Kernel32.dll", "GetTickCount64");
    ASSERT_NE(tick, nullptr);
    EXPECT_GT(tick(), 0u);

    // Earlier lookups in the process count too, so only the growth from here is checked.
    int before = optionalLookupCount();
    SetLastError(0);
    EXPECT_EQ(findOptionalProc(u"Kernel32.dll", "KelvaneNoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    // Cleared again because the remembered miss must set the error code just as the first lookup
    // did.
    SetLastError(0);
    EXPECT_EQ(findOptionalProc(u"Kernel32.dll", "KelvaneNoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    // Two requests for the same missing function add one lookup; the second is answered from the
    // cache.
    EXPECT_EQ(optionalLookupCount(), before + 1);

    // A library that cannot be loaded is remembered as missing: nothing is looked up.
    EXPECT_EQ(findOptionalProc(u"kelvane-missing.dll", "Anything"), nullptr);
    EXPECT_EQ(findOptionalProc(u"kelvane-missing.dll", "Other"), nullptr);
    EXPECT_EQ(optionalLookupCount(), before + 1);
}

TEST(ErrorTexts, SystemTextFollowsTheRuleAndKeepsTheLastError) {
    SetLastError(1234);
    auto text = systemText(ERROR_ACCESS_DENIED);
    // Fetching the text must leave the planted value alone, so a caller can still read the error
    // it is reporting.
    EXPECT_EQ(GetLastError(), 1234u);
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->empty());
    // Above a space means neither blank nor control character, so the line break that Windows puts
    // after its messages has been trimmed.
    EXPECT_GT(text->front(), u' ');
    EXPECT_GT(text->back(), u' ');
    // 5 is ERROR_ACCESS_DENIED, so the text fetched above serves here and below, whatever the
    // system language.
    EXPECT_EQ(describeOsError(Text(u"Opening"), 5), u"Opening: [5] " + *text);
    // A code without a system text.
    EXPECT_EQ(systemText(0x2fffffff), std::nullopt);
    // 0x2fffffff is 805306367 in decimal. Without a system text the number stands in for it, in
    // lower case after a subject and capitalised on its own.
    EXPECT_EQ(describeOsError(Text(u"Opening"), 0x2fffffff), u"Opening: error 805306367");
    EXPECT_EQ(systemError(0x2fffffff).message(), Text(u"Error 805306367"));
    SetLastError(5);
    EXPECT_EQ(describeOsErrorFromLastError(std::nullopt), u"[5] " + *text);
    EXPECT_EQ(osFailure(5).message(), u"[5] " + *text);
}

TEST(ErrorTexts, FailuresKeepTheirCodeTextAndSubject) {
    const auto access = systemText(ERROR_ACCESS_DENIED);
    ASSERT_TRUE(access.has_value());
    const OsFailure os = osFailure(ERROR_ACCESS_DENIED);
    EXPECT_EQ(os.code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(os.systemText(), access);
    // A code without a text is kept as it is, and the missing text stays nullopt instead of being
    // replaced by the fallback message.
    const OsFailure unknown = osFailure(0x2fffffff);
    EXPECT_EQ(unknown.code(), 0x2fffffff);
    EXPECT_EQ(unknown.systemText(), std::nullopt);
    EXPECT_EQ(unknown.message(), Text(u"Error 805306367"));

    EXPECT_EQ(systemError(ERROR_FILE_NOT_FOUND).subject(), std::nullopt) << "no subject, not an empty one";
    EXPECT_EQ(systemError(ERROR_FILE_NOT_FOUND, Text(u"C:\\x")).subject(), Text(u"C:\\x"));
    EXPECT_EQ(systemError(ERROR_FILE_NOT_FOUND, Text()).subject(), Text()) << "an empty subject stays empty";
}

TEST(HandleOwners, ImplicitCloseKeepsTheLastErrorExplicitCloseForgets) {
    {
        OsHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(event.valid());
        // Set after the event is created, so the destructor's close at the end of this block is
        // what could overwrite it.
        SetLastError(4321);
    }
    EXPECT_EQ(GetLastError(), 4321u);
    OsHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Copied first, because tryClose leaves the owner empty.
    HANDLE raw = event.get();
    EXPECT_TRUE(event.tryClose());
    EXPECT_FALSE(event.valid());
    EXPECT_TRUE(event.tryClose());  // nothing held: nothing closed twice
    // The raw value is closed: using it fails.
    EXPECT_EQ(WaitForSingleObject(raw, 0), WAIT_FAILED);
    OsHandle moved(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE movedRaw = moved.get();
    OsHandle target(std::move(moved));
    // The source must be empty after the move, or both destructors would close the same handle.
    EXPECT_FALSE(moved.valid());
    EXPECT_EQ(target.get(), movedRaw);
    // A timeout means the handle is still open and the event unsignalled; a closed one would give
    // WAIT_FAILED.
    EXPECT_EQ(WaitForSingleObject(movedRaw, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
}  // namespace kelvane::platform
