// Processor faults in the program's own code, turned into failures in this process.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "capture_sender.h"
#include "core/failure.h"
#include "core/log.h"
#include "support/faults_win.h"

namespace kelvane::faults {
namespace {

// Raises real processor faults in small functions and checks that each arrives as a C++ failure
// with the expected type, message and stack. The suite's set-up turns translation on before the
// first test, and the faulting functions are then called inside ordinary try blocks. Guard objects
// record through the shared g_guardRan whether unwinding ran the faulting frame's cleanup, so the
// flag has to be cleared before each case. The last two tests raise no fault: they hand filled-in
// exception records straight to the translation functions.
int* volatile g_null = nullptr;
// The pointer itself is volatile, so its value is loaded at run time and the compiler can't reason
// from a known bad address. This address and the next differ, which lets the expected messages
// tell them apart.
int* volatile g_low = reinterpret_cast<int*>(0x10);
int* volatile g_lowWrite = reinterpret_cast<int*>(0x20);
// Volatile keeps the division from being folded or rejected at compile time.
volatile int g_zero = 0;
volatile int g_sink = 0;
bool g_guardRan = false;

struct Guard {
    ~Guard() { g_guardRan = true; }
};

// Each faulting function stays out of line because the tests compare stack frames with its start
// address, which means nothing once the body is merged into a caller.
__attribute__((noinline)) void divideByZero() {
    Guard guard;
    g_sink = 7 / g_zero;
}
__attribute__((noinline)) void readNull() {
    Guard guard;
    g_sink = *g_null;
}
__attribute__((noinline)) void readLow() {
    Guard guard;
    g_sink = *g_low;
}
__attribute__((noinline)) void writeLow() {
    Guard guard;
    *g_lowWrite = 1;
}
__attribute__((noinline)) void breakpointWithEcx() {
    Guard guard;
    // ECX is loaded just before the breakpoint because the expected message, "80000003 with
    // 0x1234", carries that value.
    asm volatile("movl $0x1234, %%ecx\n\tint3" ::: "ecx", "memory");
}
__attribute__((noinline)) void illegalInstruction() {
    Guard guard;
    asm volatile("ud2" ::: "memory");
}

class FaultTranslation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        installReportHandler();
        enableFaultHandling();
    }
};

// Runs `fault` and returns the failure it became (or fails the test).
template <typename Fault>
std::unique_ptr<Failure> caught(Fault fault) {
    // Each handler copies the failure under its concrete type, since the thrown object ends with
    // its handler. A failure of some other type passes through to the caller.
    try {
        fault();
    } catch (const NullReferenceError& f) {
        return std::make_unique<NullReferenceError>(f);
    } catch (const ArithmeticFault& f) {
        return std::make_unique<ArithmeticFault>(f);
    } catch (const NativeFault& f) {
        return std::make_unique<NativeFault>(f);
    }
    // Reached only when the fault function returned normally; the caller's null check then fails
    // the test.
    return nullptr;
}

TEST_F(FaultTranslation, FaultsInOwnCodeBecomeFailuresWithTheirMessages) {
    struct Case {
        const char* name;
        void (*fault)();
        int type;
        const char16_t* message;
        // The compiler never counts an asm statement as one that may trap, so no
        // cleanup covers it: the guard of those frames is not run.
        bool cleansUp;
    };
    // For access violations the message is the code, then 0 for a read or 1 for a write, then the
    // address: writeLow gives "c0000005,1,0x20".
    const Case cases[] = {
        {"division by zero", divideByZero, ArithmeticFault::kTypeNumber, u"c0000094", true},
        {"null read", readNull, NullReferenceError::kTypeNumber, u"c0000005,0,0x0", true},
        {"low read", readLow, NullReferenceError::kTypeNumber, u"c0000005,0,0x10", true},
        {"low write", writeLow, NullReferenceError::kTypeNumber, u"c0000005,1,0x20", true},
        {"breakpoint", breakpointWithEcx, NativeFault::kTypeNumber, u"80000003 with 0x1234", false},
        {"illegal instruction", illegalInstruction, NativeFault::kTypeNumber, u"c000001d", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_guardRan = false;
        std::unique_ptr<Failure> failure = caught(c.fault);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->typeNumber(), c.type);
        EXPECT_EQ(failure->message(), std::optional<Text>(c.message));
        if (c.cleansUp) {
            EXPECT_TRUE(g_guardRan) << "the faulting frame's cleanup did not run";
        }
        // The trace starts at the faulting instruction, then the callers.
        const auto& frames = failure->stack().frames;
        // Ends the test here if the trace is too short, as frames[1] is read below.
        ASSERT_GE(frames.size(), 2u);
        const auto start = reinterpret_cast<uintptr_t>(c.fault);
        EXPECT_GE(frames[0], start);
        // 64 bytes stands in for the function's length. With a start of 0x401000, frames 0x401000
        // to 0x40103F pass, so a faulting function that grows beyond that can fail here.
        EXPECT_LT(frames[0], start + 64);
        EXPECT_FALSE(frames[1] >= start && frames[1] < start + 64);
    }
}

TEST_F(FaultTranslation, TranslatedFailuresAreOrdinaryExceptNativeFaults) {
    EXPECT_NO_THROW({
        try {
            divideByZero();
        } catch (const OrdinaryFailure&) {
        }
    });
    EXPECT_NO_THROW({
        try {
            readNull();
        } catch (const OrdinaryFailure&) {
        }
    });
    bool ordinary = false;
    try {
        // The first matching handler wins, so OrdinaryFailure has to be tried before the general
        // Failure, which keeps the exception from leaving the test.
        illegalInstruction();
    } catch (const OrdinaryFailure&) {
        ordinary = true;
    } catch (const Failure&) {
    }
    EXPECT_FALSE(ordinary);
}

TEST_F(FaultTranslation, RepeatedFaultsKeepWorking) {
    int count = 0;
    for (int i = 0; i < 200; ++i) {
        try {
            // Alternating gives 100 faults of each kind, so handling must still work after a
            // previous fault was caught.
            if (i % 2 == 0) {
                divideByZero();
            } else {
                readNull();
            }
        } catch (const OrdinaryFailure&) {
            ++count;
        }
    }
    EXPECT_EQ(count, 200);
}

TEST_F(FaultTranslation, ATranslatedFaultIsLoggedWithItsTextAndFaultingFrame) {
    kelvane::testing::ScopedLogCapture capture;
    try {
        divideByZero();
    } catch (const Failure& failure) {
        logFailure(failure, Text(u"When dividing"), Level::Error);
    }
    ASSERT_EQ(capture.entries().size(), 1u);
    const LogEntry& entry = capture.entries()[0];
    EXPECT_EQ(entry.description, u"When dividing");
    ASSERT_TRUE(entry.message.isFailure());
    EXPECT_EQ(entry.message.textForm(), u"quenbrook.LRT" + decimalText(ArithmeticFault::kTypeNumber) + u": c0000094");
    ASSERT_FALSE(entry.message.stack().frames.empty());
    const auto start = reinterpret_cast<uintptr_t>(&divideByZero);
    EXPECT_GE(entry.message.stack().frames[0], start);
    EXPECT_LT(entry.message.stack().frames[0], start + 64);
}

TEST_F(FaultTranslation, TranslateFaultReadsTheRecordAndContext) {
    struct Case {
        DWORD code;
        DWORD count;
        ULONG_PTR p0, p1;
        int type;  // 0: not translated
        const char16_t* message;
    };
    // The address decides for access violations: 0x8 becomes a null reference failure, while
    // 0x12345678 is left untranslated.
    const Case cases[] = {
        {EXCEPTION_ACCESS_VIOLATION, 2, 0, 0x8, NullReferenceError::kTypeNumber, u"c0000005,0,0x8"},
        {EXCEPTION_ACCESS_VIOLATION, 2, 1, 0x12345678, 0, nullptr},
        {EXCEPTION_IN_PAGE_ERROR, 3, 0, 0x5000, NativeFault::kTypeNumber, u"c0000006 with 0x5000"},
        {EXCEPTION_FLT_OVERFLOW, 0, 0, 0, ArithmeticFault::kTypeNumber, u"c0000091"},
        {EXCEPTION_STACK_OVERFLOW, 0, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code);
        EXCEPTION_RECORD record = {};
        record.ExceptionCode = c.code;
        record.NumberParameters = c.count;
        record.ExceptionInformation[0] = c.p0;
        record.ExceptionInformation[1] = c.p1;
        record.ExceptionAddress = reinterpret_cast<void*>(0x401234);
        CONTEXT context = {};
        // Eip exists only in the 32-bit x86 context. It equals ExceptionAddress, so the frame
        // check below holds whichever of the two supplies the first frame.
        context.Eip = 0x401234;
        std::unique_ptr<Failure> failure = translateFault(record, context);
        if (c.type == 0) {
            EXPECT_EQ(failure, nullptr);
            continue;
        }
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->typeNumber(), c.type);
        EXPECT_EQ(failure->messageOrEmpty(), c.message);
        ASSERT_FALSE(failure->stack().frames.empty());
        EXPECT_EQ(failure->stack().frames[0], 0x401234u);
    }
}

TEST_F(FaultTranslation, TheProgramFailureCodeCarriesTheFailure) {
    RuntimeFailure failure(u"mine");
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = kProgramFailureCode;
    record.NumberParameters = 1;
    record.ExceptionInformation[0] = reinterpret_cast<ULONG_PTR>(&failure);
    EXPECT_EQ(programFailure(record), &failure);
    // The pointer stays in the record, so the null result comes from the parameter count alone.
    // The count is then restored before the code is changed, to test that condition by itself too.
    record.NumberParameters = 0;
    EXPECT_EQ(programFailure(record), nullptr);
    record.NumberParameters = 1;
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    EXPECT_EQ(programFailure(record), nullptr);
}

}  // namespace
}  // namespace kelvane::faults
