// The Win32 form of a thread's event: a wait the system refuses is a failure.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/monitor.h"
#include "support/system_threads.h"

namespace kelvane {
namespace {

TEST(ThreadEvent, AWaitTheSystemRefusesRaisesOsFailure) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // A handle to the event that may set it but not wait for it, as a handle that lost
    // its rights: every wait on it fails.
    HANDLE noWait = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &noWait, EVENT_MODIFY_STATE, FALSE, 0));
    CloseHandle(event);
    std::unique_ptr<ThreadWaiter> broken = systhreads::eventOf(reinterpret_cast<uintptr_t>(noWait));
    for (int32_t millis : {0, 20}) {
        SCOPED_TRACE(millis);
        try {
            broken->block(millis);
            ADD_FAILURE() << "the refused wait returned";
        } catch (const OsFailure& failure) {
            EXPECT_EQ(failure.code(), static_cast<int32_t>(ERROR_ACCESS_DENIED));
            ASSERT_TRUE(failure.message().has_value());
            EXPECT_EQ(failure.message()->rfind(u"Waiting for the thread's event: [5] ", 0), 0u)
                << narrow(failure.text());
        }
    }
}

}  // namespace
}  // namespace kelvane
