#include "app/elevation_win.h"

#include "app/registration.h"
#include "app/registry_win.h"
#include "platform/files_win.h"
#include "platform/mutex_win.h"
#include "platform/path.h"
#include "platform/process_win.h"
#include "platform/token_win.h"
#include "ui/messages_win.h"

namespace kelvane::app {
namespace {

// The rights must cover the later uses of the handle: account needs TOKEN_QUERY and primaryToken
// needs TOKEN_DUPLICATE.
constexpr DWORD kShellTokenAccess = TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY;

HANDLE handleOf(OpenToken& token) {
    return dynamic_cast<WinToken&>(token).get();
}

class WinChild : public ChildProcess {
public:
    explicit WinChild(platform::StartedProcess started) : started_(std::move(started)) {}
    HANDLE process() const { return started_.process.get(); }

private:
    platform::StartedProcess started_;
};

HANDLE processOf(ChildProcess& child) {
    return dynamic_cast<WinChild&>(child).process();
}

}  // namespace

std::unique_ptr<OpenToken> WinTokenFacts::ownToken() {
    return std::make_unique<WinToken>(platform::openProcessToken(GetCurrentProcess(), TOKEN_QUERY));
}

bool WinTokenFacts::isElevated(OpenToken& token) {
    return platform::tokenIsElevated(handleOf(token));
}

uint32_t WinTokenFacts::elevationType(OpenToken& token) {
    return platform::tokenElevationType(handleOf(token));
}

std::unique_ptr<OpenToken> WinTokenFacts::shellToken() {
    HWND shell = ui::findWindow(Text(u"Progman"), std::nullopt);
    const ui::WindowOwner owner = ui::windowProcessId(shell);
    platform::OsHandle process = platform::openProcess(PROCESS_QUERY_INFORMATION, false, owner.processId);
    return std::make_unique<WinToken>(platform::openProcessToken(process.get(), kShellTokenAccess));
}

Account WinTokenFacts::account(OpenToken& token) {
    const platform::AccountName name = platform::accountOfSid(platform::tokenUserSid(handleOf(token)));
    return {name.user, name.domain};
}

std::unique_ptr<OpenToken> WinRelaunchSystem::primaryToken(OpenToken& shellToken) {
    return std::make_unique<WinToken>(
        platform::duplicateToken(handleOf(shellToken), TOKEN_ALL_ACCESS, SecurityImpersonation, TokenPrimary));
}

Text WinRelaunchSystem::ownExecutable() {
    return platform::moduleFileName();
}

Text WinRelaunchSystem::currentDirectory() {
    // The child starts in this directory, so relative paths in the forwarded options mean the same
    // there as here.
    return platform::absoluteText(platform::FilePath(u"."));
}

std::unique_ptr<ChildProcess> WinRelaunchSystem::start(const Text& exe, const Text& commandLine, const Text& directory,
                                                       OpenToken& token) {
    return std::make_unique<WinChild>(
        platform::startProcess(exe, commandLine, std::nullopt, directory, false, true, handleOf(token)));
}

void WinRelaunchSystem::waitForExit(ChildProcess& child) {
    platform::waitOne(processOf(child), INFINITE);
}

uint32_t WinRelaunchSystem::exitCode(ChildProcess& child) {
    return platform::exitCode(processOf(child));
}

void WinRelaunchSystem::addPreApproval(TextView group) {
    WinRegistryKey machine(HKEY_LOCAL_MACHINE);
    // The qualifier is needed because the member of the same name hides the free function.
    app::addPreApproval(systemRegistry(), machine, group);
}

}  // namespace kelvane::app
