#include "app/elevation.h"

#include "core/failure.h"
#include "core/log.h"
#include "support/strings.h"

namespace kelvane::app {
namespace {

constexpr char16_t kGroup[] = u"installer";
constexpr uint32_t kFullToken = 2;

void info(const Text& text) {
    log(text, Level::Info, Text(kGroup));
}

}  // namespace

std::unique_ptr<OpenToken> desktopUserToken(TokenFacts& facts) {
    try {
        std::unique_ptr<OpenToken> own = facts.ownToken();
        const bool elevated = facts.isElevated(*own);
        const uint32_t type = facts.elevationType(*own);
        info(u"Elevation is: " + Text(elevated ? u"true" : u"false") + u" and type is " +
             decimalText(static_cast<int64_t>(type)));
        if (!elevated || type != kFullToken) {
            info(Text(u"...so no impersonation is necesarry"));
            return nullptr;
        }
        info(Text(u"Impersonation may be needed; we will look for Prgman window"));
        std::unique_ptr<OpenToken> shell = facts.shellToken();
        const Account remote = facts.account(*shell);
        const Account local = facts.account(*own);
        if (remote.user == local.user) {
            info(u"We and remote process both has owner " + remote.user + u" so impersonation is not necesarray");
            return nullptr;
        }
        info(u"We were user " + local.user + u" and remote was user " + remote.user + u"; we will need to impersonate");
        return shell;
    } catch (const IoFailure& failure) {
        log(LogMessage(failure),
            Text(u"When trying determine if we are elevated. We are most likely not on vista so no reason to "
                 u"impersonate."),
            Level::Info, Text(kGroup));
        return nullptr;
    }
}

Text relaunchCommandLine(const Text& exe, OptionsMap options) {
    // The map is a by-value copy, so the caller's options stay unmarked. Assigning by key keeps a
    // single "restarted" even when the option was already there.
    options[u"restarted"] = Text();
    Text line = quoteArgument(exe);
    for (const Text& argument : optionsToArguments(options)) line += u" " + quoteArgument(argument);
    return line;
}

int32_t relaunchAsDesktopUser(const OptionsMap& options, std::unique_ptr<OpenToken> shellToken, TextView group,
                              RelaunchSystem& system) {
    std::unique_ptr<OpenToken> primary = system.primaryToken(*shellToken);
    const Text exe = system.ownExecutable();
    const Text commandLine = relaunchCommandLine(exe, options);
    info(u"In order to impersonate, we will relaunch ourself as " + exe + u" with commandline " + commandLine);
    std::unique_ptr<ChildProcess> child = system.start(exe, commandLine, system.currentDirectory(), *primary);
    info(Text(u"Starts waiting for child process to exit"));
    system.waitForExit(*child);
    const auto code = static_cast<int32_t>(system.exitCode(*child));
    info(u"Child process finsihed with exitcode " + decimalText(static_cast<int64_t>(code)));
    // A child that installed (100 to 199) leaves the machine-wide entry to this process.
    if (code >= 100 && code <= 199) system.addPreApproval(group);
    return code;
}

ElevationOutcome checkElevation(const OptionsMap& options, TextView group, TokenFacts& facts, RelaunchSystem& system,
                                const std::function<void()>& tellUser) {
    std::unique_ptr<OpenToken> shell = desktopUserToken(facts);
    if (!shell) return {};
    try {
        return {ElevationOutcome::Kind::Relaunched, relaunchAsDesktopUser(options, std::move(shell), group, system)};
    } catch (const IoFailure& failure) {
        log(LogMessage(failure), Text(u"When trying to impersonate; we better not allow user to install this way"),
            Level::Info, Text(kGroup));
        tellUser();
        return {ElevationOutcome::Kind::RelaunchFailed, 0};
    }
}

}  // namespace kelvane::app
