// A processor fault in the installer's own code, with fault handling on as start-up
// switches it on: it reaches the top-level handler as a failure, is logged there with
// its text and faulting frame, is shown to the user, and the run ends with 400.
#include <gtest/gtest.h>

#include "app/startup/toplevel.h"
#include "capture_sender.h"
#include "core/failure.h"
#include "support/faults_win.h"
#include "toplevel_messages_fake.h"

namespace kelvane::app {
namespace {

volatile int g_zero = 0;
int* volatile g_null = nullptr;
volatile int g_sink = 0;

__attribute__((noinline)) int divideInTheSequence() {
    g_sink = 100 / g_zero;
    return 100;
}
__attribute__((noinline)) int readNullInTheSequence() {
    g_sink = *g_null;
    return 100;
}

TEST(FaultInTheSequence, IsLoggedAndShownOnTopAndEndsWith400) {
    faults::installReportHandler();
    faults::enableFaultHandling();
    struct Case {
        const char* name;
        int (*sequence)();
        int type;
        const char16_t* message;
    };
    const Case cases[] = {
        {"division by zero", divideInTheSequence, ArithmeticFault::kTypeNumber, u"c0000094"},
        {"null read", readNullInTheSequence, NullReferenceError::kTypeNumber, u"c0000005,0,0x0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelvane::testing::ScopedLogCapture capture;
        kelvane::testing::FakeToplevelMessages messages;
        const std::vector<Text>& shown = messages.plain;
        InstallerRun run;
        EXPECT_EQ(runInsideToplevelHandler(run, c.sequence, messages), 400);
        const Text text = u"quenbrook.LRT" + decimalText(c.type) + u": " + c.message;
        const LogEntry* caught = nullptr;
        for (const LogEntry& e : capture.entries()) {
            if (e.description == u"Caught on toplevel") caught = &e;
        }
        ASSERT_NE(caught, nullptr);
        EXPECT_EQ(caught->level, Level::Error);
        EXPECT_EQ(caught->message.textForm(), text);
        ASSERT_FALSE(caught->message.stack().frames.empty());
        const auto start = reinterpret_cast<uintptr_t>(c.sequence);
        EXPECT_GE(caught->message.stack().frames[0], start);
        EXPECT_LT(caught->message.stack().frames[0], start + 64);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find(text), Text::npos);
    }
}

}  // namespace
}  // namespace kelvane::app
