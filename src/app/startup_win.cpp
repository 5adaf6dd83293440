#include "app/startup_win.h"

#include <windows.h>

#include <shellapi.h>

#include "app/install_win.h"
#include "app/installer_run.h"
#include "app/names.h"
#include "app/options.h"
#include "core/failure.h"
#include "core/log.h"
#include "data/texttable.h"
#include "log/config.h"
#include "log/config_win.h"
#include "platform/system_win.h"
#include "platform/wide_win.h"
#include "ui/licence_dialog_win.h"
#include "ui/messages_win.h"

namespace kelvane::app {

namespace {

constexpr char16_t kPlainCaption[] = u"Quenbrook Streaming Services";

Text argumentListText(const std::vector<Text>& arguments) {
    Text out = u"{";
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) out += u",";
        out += arguments[i];
    }
    return out + u"}";
}

// Tells the user about a failure that escaped the install sequence: in the user's
// language once the text table has been read, otherwise (unless silent) in English.
void reportToplevelFailure(const Failure& failure, const InstallerRun& run) {
    logFailure(failure, Text(u"Caught on toplevel"), Level::Error);
    const Text text = failureText(failure);
    if (run.context) {
        ui::showMessage(*run.context, LocalizedText::errorDuringInstallation(text), 0, 0);
    } else if (!run.silent) {
        ui::messageBox(nullptr, u"An error occured during installation: " + text, kPlainCaption, 0);
    }
}

}  // namespace

std::vector<Text> processArguments() {
    std::vector<Text> arguments;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(platform::fromWide(argv[i]));
    LocalFree(argv);
    return arguments;
}

int runInstaller(const std::vector<Text>& arguments) {
    InstallerRun run;
    platform::initPlatform();
    writeStartupEntries();
    setThreadNameProvider([] { return ThreadNames{u"Main-1", u"Main"}; });
    int exitCode = ExitCode::UncaughtFailure;
    try {
        try {
            const OptionsMap options = parseOptions(arguments);
            log(u"We are invoked with arguments " + argumentListText(arguments), Level::Info, Text(u"installer"));
            const LogSwitches switches =
                readLogSwitches(platform::environmentVariable(u"QUENBROOK_LOG"), options.count(u"logfile") > 0);
            run.silent = options.count(u"silent") > 0;
            configure(switches.file, switches.console);
            writeStartupEntries();
            // The licence dialog's rich-edit class; without it the installer cannot start.
            ui::loadRichEditLibrary();
            exitCode = runInstallation(arguments, run);
        } catch (const Failure& failure) {
            reportToplevelFailure(failure, run);
        } catch (const std::exception& other) {
            reportToplevelFailure(RuntimeFailure(u"Unexpected failure: " + ascii(other.what())), run);
        }
    } catch (const Failure& failure) {
        // The handler itself failed (for example the message box could not be shown):
        // the log still learns of it and the run still ends with 400.
        logFailure(failure, Text(u"When reporting a failure on toplevel"), Level::Error);
    }
    shutdown();
    setThreadNameProvider(nullptr);
    return exitCode;
}

}  // namespace kelvane::app
