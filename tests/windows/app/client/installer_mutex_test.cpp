#include "app/client/installer_mutex_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "capture_sender.h"

namespace kelvane::app {
namespace {

TEST(InstallerMutex, IsHeldByOneInstallerOfAGroupAtATime) {
    testing::ScopedLogCapture capture;
    const Text group = u"M" + decimalText(GetCurrentProcessId());
    std::optional<platform::OsHandle> first = acquireInstallerMutex(group);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(acquireInstallerMutex(group).has_value());
    EXPECT_TRUE(capture.sender().contains(u"The semaphore QuenbrookClientUninstall" + group + u" already exists"));
    EXPECT_TRUE(acquireInstallerMutex(group + u"X").has_value());  // another group

    first.reset();  // released: the next installer may start
    EXPECT_TRUE(acquireInstallerMutex(group).has_value());
}

}  // namespace
}  // namespace kelvane::app
