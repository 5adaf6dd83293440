// The top-level failure handler: what it tells the user, and that it always ends with
// 400, also when telling the user fails.
#include "app/startup/toplevel.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "capture_sender.h"
#include "core/failure.h"
#include "toplevel_messages_fake.h"

namespace kelvane::app {
namespace {

using kelvane::testing::ScopedLogCapture;

// True when an entry's description, or its message text, contains `part`.
bool logged(ScopedLogCapture& capture, TextView part) {
    for (const LogEntry& entry : capture.entries()) {
        if (entry.description.find(part) != Text::npos) return true;
    }
    return capture.sender().contains(part);
}

// The boxes shown, with `messages()` as the handler's seam.
struct Shown : kelvane::testing::FakeToplevelMessages {
    const ToplevelMessages& messages() const { return *this; }
};

TEST(ToplevelHandler, TheSequencesCodePassesThrough) {
    Shown shown;
    EXPECT_EQ(runInsideToplevelHandler(
                  {}, [] { return 201; }, shown.messages()),
              201);
    EXPECT_TRUE(shown.localized.empty());
    EXPECT_TRUE(shown.plain.empty());
}

TEST(ToplevelHandler, AnEscapedFailureIsShownAsTheRunStandsAndGives400) {
    struct Case {
        const char* name;
        bool context;
        bool silent;
        size_t localized;
        size_t plain;
    };
    const Case cases[] = {
        {"before the text table", false, false, 0, 1},
        {"before the text table, silent", false, true, 0, 0},
        {"with context", true, false, 1, 0},
        {"with context, silent", true, true, 1, 0},  // the box itself stays silent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        InstallerRun run;
        run.silent = c.silent;
        if (c.context) run.context = std::make_shared<InstallerContext>();
        Shown shown;
        const int code = runInsideToplevelHandler(
            run, []() -> int { throw FormatError(Text(u"bad table")); }, shown.messages());
        EXPECT_EQ(code, 400);
        EXPECT_EQ(shown.localized.size(), c.localized);
        EXPECT_EQ(shown.plain.size(), c.plain);
        if (!shown.localized.empty()) {
            EXPECT_EQ(shown.localized[0], u"ErrorDuringInstallation");
        }
        if (!shown.plain.empty()) {
            EXPECT_EQ(shown.plain[0].rfind(u"Quenbrook Streaming Services|An error occured during installation: "
                                           u"quenbrook.LRT",
                                           0),
                      0u);
        }
        EXPECT_TRUE(logged(capture, u"Caught on toplevel"));
    }
}

// Whatever else leaves the sequence, a foreign library's exception or a thrown value of
// no exception type, is reported like a failure, and not as a failure of the report.
TEST(ToplevelHandler, AnyOtherExceptionIsReportedAsAnUnexpectedFailure) {
    struct Case {
        const char* name;
        std::function<int()> sequence;
        const char16_t* shown;
    };
    const Case cases[] = {
        {"std::exception", []() -> int { throw std::runtime_error("boom"); }, u"Unexpected failure: boom"},
        {"not an exception", []() -> int { throw 7; }, u"Unexpected failure: an exception of unknown type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        Shown shown;
        EXPECT_EQ(runInsideToplevelHandler({}, c.sequence, shown.messages()), 400);
        ASSERT_EQ(shown.plain.size(), 1u);
        EXPECT_NE(shown.plain[0].find(c.shown), Text::npos);
        bool caught = false;
        for (const LogEntry& entry : capture.entries()) {
            if (entry.description.find(u"Caught on toplevel") != Text::npos) caught = entry.level == Level::Error;
        }
        EXPECT_TRUE(caught);
        EXPECT_FALSE(logged(capture, u"When reporting a failure on toplevel"));
    }
}

// Telling the user may fail in turn, with a Failure or with anything else (memory
// running out while the text is formatted): the handler still returns 400, so that the
// caller shuts the log down and the process ends with that code.
TEST(ToplevelHandler, AFailureWhileReportingStillGives400) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char16_t* logged;
    };
    const Case cases[] = {
        {"failure", [] { throw OsFailure(Text(u"no box")); }, u"When reporting a failure on toplevel"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, u"When reporting a failure on toplevel: std::bad_alloc"},
        {"not an exception", [] { throw 7; }, u"When reporting a failure on toplevel: an exception of unknown type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        kelvane::testing::FakeToplevelMessages messages;
        messages.raise = c.raise;
        int code = 0;
        EXPECT_NO_THROW(code = runInsideToplevelHandler(
                            {}, []() -> int { throw RuntimeFailure(Text(u"first")); }, messages));
        EXPECT_EQ(code, 400);
        EXPECT_TRUE(logged(capture, c.logged));
    }
}

}  // namespace
}  // namespace kelvane::app
