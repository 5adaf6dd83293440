#include "app/client/installer_mutex_win.h"

#include "app/registration/names.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "platform/mutex_win.h"

namespace kelvane::app {

std::optional<platform::OsHandle> acquireInstallerMutex(TextView group) {
    const Text name = installerMutexName(group);
    bool existed = false;
    platform::OsHandle mutex = platform::createMutex(false, name, false, nullptr, &existed);
    if (existed) {
        log(u"The semaphore " + name + u" already exists, so we seem to be uninstalling already", Level::Info,
            LogGroup::Processes);
        return std::nullopt;
    }
    return mutex;
}

}  // namespace kelvane::app
