#include "app/elevation/elevation_win.h"

#include "app/registration/registration.h"
#include "app/registration/registry_win.h"
#include "platform/files_win.h"
#include "platform/handle_win.h"
#include "platform/mutex_win.h"
#include "platform/path.h"
#include "platform/process_win.h"
#include "platform/token_win.h"
#include "ui/messages_win.h"

namespace kelvane::app {
namespace {

constexpr DWORD kShellTokenAccess = TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY;

}  // namespace

platform::SystemHandle WinTokenFacts::ownToken() {
    return platform::systemHandle(platform::openProcessToken(GetCurrentProcess(), TOKEN_QUERY));
}

bool WinTokenFacts::isElevated(const platform::SystemHandle& token) {
    return platform::tokenIsElevated(token.get());
}

ElevationType WinTokenFacts::elevationType(const platform::SystemHandle& token) {
    return static_cast<ElevationType>(platform::tokenElevationType(token.get()));
}

platform::SystemHandle WinTokenFacts::shellToken() {
    HWND shell = ui::findWindow(Text(u"Progman"), std::nullopt);
    const ui::WindowOwner owner = ui::windowProcessId(shell);
    platform::OsHandle process = platform::openProcess(PROCESS_QUERY_INFORMATION, false, owner.processId);
    return platform::systemHandle(platform::openProcessToken(process.get(), kShellTokenAccess));
}

Account WinTokenFacts::account(const platform::SystemHandle& token) {
    const platform::AccountName name = platform::accountOfSid(platform::tokenUserSid(token.get()));
    return {name.user, name.domain};
}

platform::SystemHandle WinRelaunchSystem::primaryToken(const platform::SystemHandle& shellToken) {
    return platform::systemHandle(
        platform::duplicateToken(shellToken.get(), TOKEN_ALL_ACCESS, SecurityImpersonation, TokenPrimary));
}

Text WinRelaunchSystem::ownExecutable() {
    return platform::moduleFileName();
}

Text WinRelaunchSystem::currentDirectory() {
    return platform::absoluteText(platform::FilePath(u"."));
}

platform::SystemHandle WinRelaunchSystem::start(const Text& exe, const Text& commandLine, const Text& directory,
                                                const platform::SystemHandle& token) {
    // The child's thread handle is not needed: it closes here.
    platform::StartedProcess started =
        platform::startProcess(exe, commandLine, std::nullopt, directory, false, true, token.get());
    return platform::systemHandle(std::move(started.process));
}

void WinRelaunchSystem::waitForExit(const platform::SystemHandle& child) {
    platform::waitOne(child.get(), INFINITE);
}

uint32_t WinRelaunchSystem::exitCode(const platform::SystemHandle& child) {
    return platform::exitCode(child.get());
}

void WinRelaunchSystem::addPreApproval(TextView group) {
    WinRegistryKey machine(HKEY_LOCAL_MACHINE);
    app::addPreApproval(systemRegistry(), machine, group);
}

}  // namespace kelvane::app
