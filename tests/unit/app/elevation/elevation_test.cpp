#include "app/elevation/elevation.h"

#include <gtest/gtest.h>

#include "capture_sender.h"
#include "elevation_fakes.h"

namespace kelvane::app {
namespace {

using kelvane::testing::FakeRelaunch;
using kelvane::testing::FakeTokenFacts;
using kelvane::testing::ScopedLogCapture;
using kelvane::testing::systemFailure;

const Text kLookupFailed =
    u"When trying determine if we are elevated. We are most likely not on vista so no reason to impersonate.";

// The entries' texts, a failure as "<description> | <failure text>".
std::vector<Text> logged(const ScopedLogCapture& capture) {
    std::vector<Text> out;
    for (const LogEntry& e : capture.entries()) {
        EXPECT_EQ(e.level, Level::Info);
        EXPECT_EQ(e.group, u"installer");
        out.push_back(e.message.isFailure() ? e.description + u" | " + e.message.textForm() : e.message.textForm());
    }
    return out;
}

TEST(DesktopUserToken, DecidesForEachTokenSituation) {
    const Text failed = kLookupFailed + u" | quenbrook.LRT1011: error 1400";
    struct Case {
        const char* name;
        bool elevated;
        ElevationType type;
        Text ownUser, shellUser;
        std::string failing;
        bool relaunch;
        std::vector<Text> log;
    };
    const Case cases[] = {
        {"not elevated",
         false,
         ElevationType::Default,
         u"alice",
         u"bob",
         "",
         false,
         {u"Elevation is: false and type is 1", u"...so no impersonation is necesarry"}},
        {"limited token of an administrator",
         false,
         ElevationType::Limited,
         u"alice",
         u"bob",
         "",
         false,
         {u"Elevation is: false and type is 3", u"...so no impersonation is necesarry"}},
        {"elevated, type 1",
         true,
         ElevationType::Default,
         u"alice",
         u"bob",
         "",
         false,
         {u"Elevation is: true and type is 1", u"...so no impersonation is necesarry"}},
        {"elevated, type 3",
         true,
         ElevationType::Limited,
         u"alice",
         u"bob",
         "",
         false,
         {u"Elevation is: true and type is 3", u"...so no impersonation is necesarry"}},
        {"a type the system added later",
         true,
         static_cast<ElevationType>(4),
         u"alice",
         u"bob",
         "",
         false,
         {u"Elevation is: true and type is 4", u"...so no impersonation is necesarry"}},
        {"full token, same user",
         true,
         ElevationType::Full,
         u"alice",
         u"alice",
         "",
         false,
         {u"Elevation is: true and type is 2", u"Impersonation may be needed; we will look for Prgman window",
          u"We and remote process both has owner alice so impersonation is not necesarray"}},
        {"full token, another user",
         true,
         ElevationType::Full,
         u"admin",
         u"alice",
         "",
         true,
         {u"Elevation is: true and type is 2", u"Impersonation may be needed; we will look for Prgman window",
          u"We were user admin and remote was user alice; we will need to impersonate"}},
        {"user names compared exactly",
         true,
         ElevationType::Full,
         u"Alice",
         u"alice",
         "",
         true,
         {u"Elevation is: true and type is 2", u"Impersonation may be needed; we will look for Prgman window",
          u"We were user Alice and remote was user alice; we will need to impersonate"}},
        {"own token cannot be opened", true, ElevationType::Full, u"a", u"b", "ownToken", false, {failed}},
        {"elevation cannot be read", true, ElevationType::Full, u"a", u"b", "isElevated", false, {failed}},
        {"elevation type cannot be read", true, ElevationType::Full, u"a", u"b", "elevationType", false, {failed}},
        {"no shell window (Wine)",
         true,
         ElevationType::Full,
         u"a",
         u"b",
         "shellToken",
         false,
         {u"Elevation is: true and type is 2", u"Impersonation may be needed; we will look for Prgman window", failed}},
        {"shell account lookup fails",
         true,
         ElevationType::Full,
         u"a",
         u"b",
         "shellAccount",
         false,
         {u"Elevation is: true and type is 2", u"Impersonation may be needed; we will look for Prgman window", failed}},
        {"own account lookup fails",
         true,
         ElevationType::Full,
         u"a",
         u"b",
         "ownAccount",
         false,
         {u"Elevation is: true and type is 2", u"Impersonation may be needed; we will look for Prgman window", failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        FakeTokenFacts facts;
        facts.elevated = c.elevated;
        facts.type = c.type;
        facts.own.user = c.ownUser;
        facts.shell.user = c.shellUser;
        facts.failing = c.failing;
        {
            const platform::SystemHandle token = desktopUserToken(facts);
            EXPECT_EQ(static_cast<bool>(token), c.relaunch);
            // Only the returned shell token is still open.
            std::multiset<std::string> expectedOpen;
            if (c.relaunch) {
                expectedOpen.insert("shell");
                EXPECT_EQ(kelvane::testing::tokenName(token), "shell");
            }
            EXPECT_EQ(facts.handles.open, expectedOpen);
        }
        EXPECT_TRUE(facts.handles.open.empty());
        EXPECT_EQ(logged(capture), c.log);
    }
}

TEST(DesktopUserToken, FailuresOutsideTheIoFamilyPassOnWithEveryHandleClosed) {
    ScopedLogCapture capture;
    FakeTokenFacts facts;
    facts.elevated = true;
    facts.type = ElevationType::Full;
    facts.failing = "shellAccount";
    facts.failure = [] { throw RuntimeFailure(u"broken"); };
    EXPECT_THROW(desktopUserToken(facts), RuntimeFailure);
    EXPECT_TRUE(facts.handles.open.empty());
}

TEST(RelaunchCommandLine, QuotesEachArgumentAndAddsRestartedInMapOrder) {
    struct Case {
        Text exe;
        OptionsMap options;
        Text expected;
    };
    const Case cases[] = {
        {u"C:\\Program Files\\k.exe",
         {{u"silent", u""}, {u"eulaaccepted", u"x"}},
         u"\"C:\\Program Files\\k.exe\" -eulaaccepted:x -restarted -silent"},
        {u"C:\\k.exe", {}, u"C:\\k.exe -restarted"},
        {u"C:\\k.exe", {{u"restarted", u"yes"}}, u"C:\\k.exe -restarted"},
        {u"C:\\k.exe",
         {{u"zz", u"a b"}, {u"quote", u"say \"hi\""}, {u"", u""}},
         u"C:\\k.exe - \"-quote:say \\\"hi\\\"\" -restarted \"-zz:a b\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relaunchCommandLine(c.exe, c.options), c.expected);
    }
}

TEST(RelaunchAsDesktopUser, StartsTheOwnExecutableWaitsAndPassesTheCodeOn) {
    struct Case {
        uint32_t child;
        bool preApproval;
    };
    const Case cases[] = {{100, true},  {150, true},  {199, true}, {99, false},
                          {200, false}, {201, false}, {0, false},  {0xC0000005, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        ScopedLogCapture capture;
        FakeRelaunch system;
        system.childCode = c.child;
        kelvane::testing::OpenHandles shellHandles;
        const OptionsMap options{{u"silent", u""}, {u"eulaaccepted", u"0905190.en"}};
        const int32_t code =
            relaunchAsDesktopUser(options, kelvane::testing::fakeHandle(shellHandles, "shell"), u"TEST", system);
        EXPECT_EQ(code, static_cast<int32_t>(c.child));
        const Text line = u"\"C:\\Program Files\\Quenbrook\\kelvane.exe\" -eulaaccepted:0905190.en -restarted -silent";
        EXPECT_EQ(system.startedCommandLine, line);
        EXPECT_EQ(system.startedToken, "primary");
        std::vector<std::string> calls = {"primaryToken shell", "start in C:\\Users\\bob\\Downloads (own exe)", "wait"};
        if (c.preApproval) calls.push_back("preapproval TEST");
        EXPECT_EQ(system.calls, calls);
        EXPECT_TRUE(system.handles.open.empty());
        EXPECT_TRUE(shellHandles.open.empty());
        EXPECT_EQ(logged(capture),
                  (std::vector<Text>{
                      u"In order to impersonate, we will relaunch ourself as C:\\Program Files\\Quenbrook\\kelvane.exe "
                      u"with commandline " +
                          line,
                      u"Starts waiting for child process to exit",
                      u"Child process finsihed with exitcode " + decimalText(static_cast<int32_t>(c.child))}));
    }
}

TEST(CheckElevation, EndsAsTheRelaunchDid) {
    struct Case {
        const char* name;
        std::string relaunchFailing;
        bool osFailure;
        ElevationOutcome::Kind kind;
        bool told;
    };
    const Case cases[] = {
        {"child ran", "", false, ElevationOutcome::Kind::Relaunched, false},
        {"duplication fails", "primaryToken", false, ElevationOutcome::Kind::RelaunchFailed, true},
        {"module name fails", "ownExecutable", false, ElevationOutcome::Kind::RelaunchFailed, true},
        {"start fails", "start", false, ElevationOutcome::Kind::RelaunchFailed, true},
        {"exit code fails", "exitCode", false, ElevationOutcome::Kind::RelaunchFailed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        FakeTokenFacts facts;
        facts.elevated = true;
        facts.type = ElevationType::Full;
        facts.own.user = u"admin";
        FakeRelaunch system;
        system.childCode = 201;
        system.failing = c.relaunchFailing;
        bool told = false;
        const ElevationOutcome outcome = checkElevation({}, u"", facts, system, [&] { told = true; });
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(told, c.told);
        if (c.kind == ElevationOutcome::Kind::Relaunched) {
            EXPECT_EQ(outcome.childExitCode, 201);
        }
        EXPECT_TRUE(system.handles.open.empty());
        EXPECT_TRUE(facts.handles.open.empty());
        const LogEntry& last = capture.entries().back();
        if (c.told) {
            EXPECT_EQ(last.description, u"When trying to impersonate; we better not allow user to install this way");
            EXPECT_TRUE(last.message.isFailure());
        }
    }
}

TEST(CheckElevation, NoRelaunchGoesOnAndAFailedWaitPassesOn) {
    ScopedLogCapture capture;
    FakeTokenFacts facts;  // not elevated
    FakeRelaunch system;
    bool told = false;
    EXPECT_EQ(checkElevation({}, u"", facts, system, [&] { told = true; }).kind, ElevationOutcome::Kind::GoOn);
    EXPECT_TRUE(system.calls.empty());

    facts.elevated = true;
    facts.type = ElevationType::Full;
    facts.own.user = u"admin";
    system.failing = "wait";
    system.failure = [] { throw OsFailure(u"wait failed"); };
    EXPECT_THROW(checkElevation({}, u"", facts, system, [&] { told = true; }), OsFailure);
    EXPECT_FALSE(told);
    EXPECT_TRUE(system.handles.open.empty());
}

}  // namespace
}  // namespace kelvane::app
