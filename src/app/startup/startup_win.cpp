#include "app/startup/startup_win.h"

#include <windows.h>

#include <shellapi.h>

#include "app/install/install_sequence.h"
#include "app/install/install_services_win.h"
#include "app/startup/exit_code.h"
#include "app/startup/installer_run.h"
#include "app/startup/options.h"
#include "app/startup/toplevel.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "data/texttable.h"
#include "log/config.h"
#include "log/config_win.h"
#include "platform/process_win.h"
#include "platform/system_win.h"
#include "platform/wide_win.h"
#include "support/faults_win.h"
#include "support/memory.h"
#include "support/memory_win.h"
#include "support/strings.h"
#include "support/threads.h"
#include "ui/common_controls_win.h"
#include "ui/licence_dialog_win.h"
#include "ui/messages_win.h"

namespace kelvane::app {

static_assert(exitCodeValue(ExitCode::EmergencyReport) == faults::kReportExitCode);
static_assert(exitCodeValue(ExitCode::OutOfMemoryAtStart) == kOutOfMemoryExitCode);

namespace {

Text argumentListText(const std::vector<Text>& arguments) {
    return u"{" + join(arguments, u',') + u"}";
}

// The top-level handler's boxes as the installer's message boxes.
class WinToplevelMessages : public ToplevelMessages {
public:
    void showLocalized(const InstallerContext& context, const LocalizedText& message) const override {
        ui::showMessage(context, message, ui::MessageBoxType::Ok, ui::MessageBoxResult::Silent);
    }
    void showPlain(const Text& text, const Text& caption) const override {
        ui::messageBox(nullptr, text, caption, ui::MessageBoxType::Ok);
    }
};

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

void installFaultReport() {
    faults::installReportHandler();
}

namespace {

// Options, logging and the install sequence inside the top-level failure handler, then
// the log's shutdown; the exit code.
int runAsMainThread(const std::vector<Text>& arguments, InstallerRun& run, WinInstallServices& services) {
    const int exitCode = runInsideToplevelHandler(
        run,
        [&] {
            const OptionsMap options = parseOptions(arguments);
            log(u"We are invoked with arguments " + argumentListText(arguments), Level::Info, LogGroup::Installer);
            const LogSwitches switches =
                readLogSwitches(platform::environmentVariable(u"QUENBROOK_LOG"), hasOption(options, u"logfile"));
            run.silent = hasOption(options, u"silent");
            if (!switches.noHandler) faults::enableFaultHandling();
            configure(switches.file, switches.console);
            writeStartupEntries();
            ui::logCommonControls();
            // The licence dialog's rich-edit class; without it the installer cannot start.
            ui::loadRichEditLibrary();
            return exitCodeValue(runInstallation(options, run, services));
        },
        WinToplevelMessages());
    shutdown();
    return exitCode;
}

}  // namespace

int runInstaller(const std::vector<Text>& arguments) {
    initThreads();
    // Every worker thread registers the emergency report for itself when it starts.
    setThreadStartHook(&faults::installReportHandler);
    // After an uncaught failure the shutdown thread closes the log before the exit.
    setShutdownAction([] { shutdown(); });
    // Logged when memory ran out: the process's working set and the object budget (its
    // limit and what is left of it).
    setMemorySummary([] {
        const uint64_t limit = heapLimit();
        const uint64_t used = heapBytesInUse();
        return u"Platform: " + decimalText(static_cast<int64_t>(platform::workingSetSize())) + u". Heap: " +
               decimalText(static_cast<int64_t>(limit)) + u" with " +
               decimalText(static_cast<int64_t>(used < limit ? limit - used : 0)) + u" free";
    });
    InstallerRun run;
    // Lives until the process ends: an installer mutex it holds stays held while the
    // top-level handler still tells the user about a failure.
    static WinInstallerServices services;
    platform::initPlatform();
    writeStartupEntries();
    // The rest runs as thread Main-1 of group "Main".
    return runAsLumoThread([&]() -> int32_t { return runAsMainThread(arguments, run, services); },
                           exitCodeValue(ExitCode::UncaughtFailure));
}

}  // namespace kelvane::app
