#include "app/elevation/elevation.h"

#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "support/strings.h"

namespace kelvane::app {
namespace {}  // namespace

platform::SystemHandle desktopUserToken(TokenFacts& facts) {
    try {
        const platform::SystemHandle own = facts.ownToken();
        const bool elevated = facts.isElevated(own);
        const ElevationType type = facts.elevationType(own);
        log(u"Elevation is: " + Text(elevated ? u"true" : u"false") + u" and type is " +
                decimalText(static_cast<int64_t>(type)),
            Level::Info, LogGroup::Installer);
        if (!elevated || type != ElevationType::Full) {
            log(Text(u"...so no impersonation is necesarry"), Level::Info, LogGroup::Installer);
            return {};
        }
        log(Text(u"Impersonation may be needed; we will look for Prgman window"), Level::Info, LogGroup::Installer);
        platform::SystemHandle shell = facts.shellToken();
        const Account remote = facts.account(shell);
        const Account local = facts.account(own);
        if (remote.user == local.user) {
            log(u"We and remote process both has owner " + remote.user + u" so impersonation is not necesarray",
                Level::Info, LogGroup::Installer);
            return {};
        }
        log(u"We were user " + local.user + u" and remote was user " + remote.user + u"; we will need to impersonate",
            Level::Info, LogGroup::Installer);
        return shell;
    } catch (const IoFailure& failure) {
        log(LogMessage(failure),
            Text(u"When trying determine if we are elevated. We are most likely not on vista so no reason to "
                 u"impersonate."),
            Level::Info, LogGroup::Installer);
        return {};
    }
}

Text relaunchCommandLine(const Text& exe, OptionsMap options) {
    options[u"restarted"] = Text();
    Text line = quoteArgument(exe);
    for (const Text& argument : optionsToArguments(options)) line += u" " + quoteArgument(argument);
    return line;
}

int32_t relaunchAsDesktopUser(const OptionsMap& options, platform::SystemHandle shellToken, TextView group,
                              RelaunchSystem& system) {
    const platform::SystemHandle primary = system.primaryToken(shellToken);
    const Text exe = system.ownExecutable();
    const Text commandLine = relaunchCommandLine(exe, options);
    log(u"In order to impersonate, we will relaunch ourself as " + exe + u" with commandline " + commandLine,
        Level::Info, LogGroup::Installer);
    const platform::SystemHandle child = system.start(exe, commandLine, system.currentDirectory(), primary);
    log(Text(u"Starts waiting for child process to exit"), Level::Info, LogGroup::Installer);
    system.waitForExit(child);
    const auto code = static_cast<int32_t>(system.exitCode(child));
    log(u"Child process finsihed with exitcode " + decimalText(static_cast<int64_t>(code)), Level::Info,
        LogGroup::Installer);
    // A child that installed (100 to 199) leaves the machine-wide entry to this process.
    if (code >= 100 && code <= 199) system.addPreApproval(group);
    return code;
}

ElevationOutcome checkElevation(const OptionsMap& options, TextView group, TokenFacts& facts, RelaunchSystem& system,
                                const std::function<void()>& tellUser) {
    platform::SystemHandle shell = desktopUserToken(facts);
    if (!shell) return {};
    try {
        return {ElevationOutcome::Kind::Relaunched, relaunchAsDesktopUser(options, std::move(shell), group, system)};
    } catch (const IoFailure& failure) {
        log(LogMessage(failure), Text(u"When trying to impersonate; we better not allow user to install this way"),
            Level::Info, LogGroup::Installer);
        tellUser();
        return {ElevationOutcome::Kind::RelaunchFailed, 0};
    }
}

}  // namespace kelvane::app
