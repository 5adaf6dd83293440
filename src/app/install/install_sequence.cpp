#include "app/install/install_sequence.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "app/elevation/elevation.h"
#include "app/install/install_contents.h"
#include "app/install/write_retry.h"
#include "app/registration/install_record.h"
#include "app/registration/names.h"
#include "app/registration/registration.h"
#include "app/removal/logon_cleanup.h"
#include "app/removal/set_aside_failure.h"
#include "core/assertions.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "data/browser_storage.h"
#include "data/texttable.h"
#include "support/strings.h"
#include "ui/message_box_codes.h"

namespace kelvane::app {

namespace {

using platform::FilePath;
namespace Box = ui::MessageBoxType;
namespace Answer = ui::MessageBoxResult;

// How each early end of a run is answered: which exit code, whether what the run
// created so far is taken back, and whether the previous installation, which the
// removal set aside, is put back (the run's end deletes it otherwise). Every ending
// puts it back: whatever stopped the run, the user keeps the installation that worked
// rather than half of a new one. Endings before the removal have nothing set aside.
// A switch without a default, so that an Ending without its case is named by -Wswitch
// and gives the rule of no ending, which the check below the table refuses.
constexpr EndingRule ruleFor(Ending ending) {
    switch (ending) {
        case Ending::NoInstallDirectory:
            return {ending, ExitCode::InstallFailed, false, true};
        case Ending::SilentWithoutLicence:
            return {ending, ExitCode::LicenceDeclined, false, true};
        case Ending::AlreadyInstalling:
            return {ending, ExitCode::AlreadyRunning, false, true};
        case Ending::ReinstallDeclined:
            return {ending, ExitCode::ReinstallDeclined, false, true};
        case Ending::LicenceDeclined:
            return {ending, ExitCode::LicenceDeclined, false, true};
        // Nothing of the new installation exists yet, so nothing stands in the way: without
        // putting it back the user would be left with no installation at all.
        case Ending::DirectoryNotCreated:
            return {ending, ExitCode::InstallFailed, false, true};
        case Ending::FileWriteAborted:
            return {ending, ExitCode::InstallFailed, true, true};
        // No half installation stays behind a truncated package: what was written is taken
        // back before the failure goes on to the top-level handler, which ends the run with
        // 400.
        case Ending::PackageTruncated:
            return {ending, std::nullopt, true, true};
        // A first installation keeps its files and uninstall entry (the client can be
        // started from them); over a previous installation, that one comes back whole in
        // their place (see applyEnding).
        case Ending::ProgramsFolderAborted:
            return {ending, ExitCode::InstallFailed, false, true};
        case Ending::ShortcutAborted:
        case Ending::RecordNotWritten:
            return {ending, ExitCode::InstallFailed, true, true};
        // The child's own code is the run's (StepResult::endWithCode).
        case Ending::Relaunched:
            return {ending, std::nullopt, false, true};
        case Ending::RelaunchFailed:
            return {ending, ExitCode::RelaunchFailed, false, true};
        // The removal stopped before it destroyed anything; what it had set aside goes back.
        case Ending::SetAsideFailed:
            return {ending, ExitCode::InstallFailed, true, true};
        // Whatever the run made is taken back and the previous installation put back
        // before the failure goes on to the top-level handler (400).
        case Ending::UncaughtFailure:
            return {ending, std::nullopt, true, true};
        case Ending::Count:
            break;
    }
    return {Ending::Count, std::nullopt, false, false};
}

constexpr std::array<EndingRule, kEndingCount> kEndingRules = [] {
    std::array<EndingRule, kEndingCount> rules{};
    for (size_t i = 0; i < kEndingCount; ++i) rules[i] = ruleFor(static_cast<Ending>(i));
    return rules;
}();

constexpr bool everyEndingHasItsRule() {
    for (size_t i = 0; i < kEndingCount; ++i) {
        if (static_cast<size_t>(kEndingRules[i].ending) != i) return false;
    }
    return true;
}
static_assert(everyEndingHasItsRule(), "every Ending has its case in ruleFor");

// An I/O or data failure while reading an embedded resource, raised again as a
// RuntimeFailure carrying the first failure's text and stack trace.
RuntimeFailure asRuntimeFailure(const Failure& failure) {
    RuntimeFailure wrapped(failure.text());
    wrapped.setStack(failure.stack());
    return wrapped;
}

FilePath launcherPath(const InstallState& state) {
    return FilePath::child(state.directory.text(), state.context->launcherExe);
}

// Ends the removal of the previous installation once this run knows how it ends. When
// the previous installation was put back, its backup goes and what its removal could
// not take away stays (it is part of that installation again). Otherwise the backup is
// deleted, and what is left goes to the system for its next start, except what this run
// wrote: a path of this run (or a folder it wrote into) is never deleted at the next
// start, which would take away the new installation. Called once the installation is
// complete, and at every earlier end of the run (after its rollback); later calls find
// nothing to do.
void finishRemoval(InstallState& state, bool previousPutBack) {
    if (!state.removal) return;
    RemovalOutcome& removal = *state.removal;
    if (removal.setAside) {
        DeferredDeletionList backupLeft = state.services.finishSetAside(previousPutBack);
        if (previousPutBack) removal.pending.entries.clear();
        removal.pending.entries.insert(removal.pending.entries.end(), backupLeft.entries.begin(),
                                       backupLeft.entries.end());
    }
    std::vector<FilePath> written;
    for (const UndoJournal::Entry& entry : state.journal.entries()) {
        if (entry.kind == UndoJournal::Kind::CreatedPath) written.push_back(entry.path);
    }
    // An earlier run's deletions for the next logon must not take this run's files.
    forgetRewrittenForNextLogon(state.services.registry(), state.services.userRoot(), state.context->groupName,
                                written);
    const size_t refusedBefore = removal.notDeferred.size();
    scheduleLeftovers(state.services, removal, written);
    if (removal.notDeferred.size() > refusedBefore) {
        // What the system refused to delete at its next start (a standard account) the
        // installed client deletes at the user's next logon (logon_cleanup.h); after a
        // rollback there is no client, and it stays.
        RemovalOutcome refused;
        refused.directory = removal.directory;
        refused.notDeferred.assign(removal.notDeferred.begin() + static_cast<std::ptrdiff_t>(refusedBefore),
                                   removal.notDeferred.end());
        // In protected mode the client's copy outside LocalAppDataLow (writeUninstall):
        // Windows runs a RunOnce command at medium integrity.
        const FilePath launcher = state.uninstallerFolder
                                      ? state.uninstallerFolder->withName(state.context->launcherExe)
                                      : launcherPath(state);
        const std::optional<Text> cleaner =
            state.services.journalFiles().exists(launcher) ? std::optional<Text>(launcher.text()) : std::nullopt;
        handOverToNextLogon(state.services.registry(), state.services.userRoot(), state.context->groupName, refused,
                            cleaner);
    }
    state.removal.reset();
}

// --- The steps, in their order ---------------------------------------------------------

// Reads the text table (resource 10800) and chooses the language; the context is shared
// with the top-level handler from here on. A resource that cannot be read or is
// malformed raises a RuntimeFailure (top-level handler, 400). Ends the run when no
// installation directory was found.
StepResult readTextTable(InstallState& state) {
    auto context = std::make_shared<InstallerContext>();
    try {
        LumoBuffer table = state.services.textTableResource();
        loadTextTable(*context, table, state.option(u"pminstall"), state.run.silent, state.services.textTableSystem());
    } catch (const IoFailure& failure) {
        throw asRuntimeFailure(failure);
    } catch (const DataFailure& failure) {
        throw asRuntimeFailure(failure);
    }
    state.run.context = context;
    state.context = context;
    if (!context->installDirectory) {
        state.showMessage(LocalizedText::errorLocatingAppDataDirectory(), Box::IconError, Answer::Silent);
        return StepResult::end(Ending::NoInstallDirectory);
    }
    state.directory = *context->installDirectory;
    return StepResult::next();
}

// A relaunched copy trusts its rights and goes on. A first start runs the elevation
// check: when it relaunched the installer as the desktop user, the run ends with the
// child's exit code; when that relaunch failed, the user is told and the run ends;
// otherwise it goes on.
StepResult checkRelaunch(InstallState& state) {
    if (state.option(u"restarted")) {
        log(Text(u"We are restarted; we will assume we have correct priviliges"), Level::Info, LogGroup::Installer);
        return StepResult::next();
    }
    const Text& group = state.context->groupName;
    const ElevationOutcome outcome =
        checkElevation(state.options, group, state.services.tokenFacts(), state.services.relaunchSystem(),
                       [&] { state.showMessage(LocalizedText::installStandard(group), Box::Ok, Answer::Silent); });
    switch (outcome.kind) {
        case ElevationOutcome::Kind::Relaunched:
            return StepResult::endWithCode(Ending::Relaunched, outcome.childExitCode);
        case ElevationOutcome::Kind::RelaunchFailed:
            return StepResult::end(Ending::RelaunchFailed);
        case ElevationOutcome::Kind::GoOn:
            break;
    }
    return StepResult::next();
}

// Looks for a licence accepted elsewhere: the command line, then browser storage (the
// text table's storage checks, else the vendor's own site). Ends a silent run that has
// none, since it cannot show the dialog.
StepResult findLicenceCandidates(InstallState& state) {
    const InstallerContext& context = *state.context;
    state.decision = findPreacceptedEula(
        context, state.options,
        findStoredLicences(state.services.browserStorage(), context.storageCheckConfig.get(), vendorWebHost()));
    if (!state.decision && state.context->silent) return StepResult::end(Ending::SilentWithoutLicence);
    return StepResult::next();
}

// Views the embedded file package (resource 10701 compressed, else 10700 stored); a
// missing one raises a RuntimeFailure (top-level handler, 400). Nothing has been changed
// on the system yet.
StepResult loadPackageResource(InstallState& state) {
    try {
        state.package = state.services.packageResource();
    } catch (const IoFailure& failure) {
        throw asRuntimeFailure(failure);
    }
    return StepResult::next();
}

// Takes the group's installer mutex, held until the client start (or the process end).
// Ends the run when another installer of the group holds it.
StepResult takeInstallerMutex(InstallState& state) {
    const Text& group = state.context->groupName;
    if (!state.services.acquireInstallerMutex(group)) {
        state.showMessage(LocalizedText::alreadyInstalling(group), Box::Ok, Answer::Silent);
        return StepResult::end(Ending::AlreadyInstalling);
    }
    return StepResult::next();
}

// With a previous installation, asks whether to reinstall. Ends the run when the answer
// is not Yes.
StepResult askReinstall(InstallState& state) {
    if (std::optional<Ending> declined = askAboutReinstall(*state.context, state.services)) {
        return StepResult::end(*declined);
    }
    return StepResult::next();
}

// The licence dialog when no licence was pre-accepted; the installer's own licence is
// the decision then. Ends the run when it is declined.
StepResult acceptLicenceStep(InstallState& state) {
    const InstallerContext& context = *state.context;
    if (std::optional<Ending> declined = acceptLicence(context, state.services, !state.decision)) {
        return StepResult::end(*declined);
    }
    if (!state.decision)
        state.decision = LicenceDecision{context.licence.id, EulaMethod::Installer, context.licence.text};
    return StepResult::next();
}

// Stops the running client and removes the previous installation (set aside in the
// journal; what it leaves waits in state.removal), then the optional notice that it was
// removed. Ends the run when a part of it cannot be set aside: the removal stops there,
// before anything is destroyed, and the ending puts back what was set aside until then.
StepResult removePrevious(InstallState& state) {
    const InstallerContext& context = *state.context;
    try {
        state.removal = removeBeforeReinstall(context, state.services, &state.journal);
    } catch (const SetAsideFailure& failure) {
        log(failure, Text(u"When setting the previous installation aside"), Level::Warning, LogGroup::Uninstall);
        state.removal.emplace().setAside = true;  // the backup is still to be ended
        state.showMessage(LocalizedText::errorWritingFile(failure.path(), failure.reason()), Box::Ok, Answer::Silent);
        return StepResult::end(Ending::SetAsideFailed);
    } catch (...) {
        state.removal.emplace().setAside = true;
        throw;
    }
    if (context.uninstallNotice || state.option(u"promptafteruninstall")) {
        state.showMessage(LocalizedText::uninstalledNotice(), Box::Ok, Answer::Silent);
    }
    return StepResult::next();
}

// Creates the installation directory and every missing parent, each recorded in the
// journal. Ends the run when it cannot be created.
StepResult makeInstallDirectory(InstallState& state) {
    if (!state.journal.ensureDirectory(state.directory)) {
        state.showMessage(LocalizedText::errorCreatingDirectory(state.directory.text()), Box::Ok, Answer::Silent);
        return StepResult::end(Ending::DirectoryNotCreated);
    }
    return StepResult::next();
}

// Writes one package into the installation directory, each file recorded in the journal
// before it is written; a failed write asks Abort/Retry/Ignore. Ends the run on Abort,
// and on a package that is truncated, damaged (a compressed one whose checksum does not
// match) or cannot be read (raised on as a RuntimeFailure). Adds its entries' bytes to
// the state's count.
StepResult extractInto(InstallState& state, PackageReader& package) {
    ExtractionEvents events;
    events.created = [&](const FilePath& path) { state.journal.recordCreated(path); };
    events.writeFailed = [&](const Text& path, const IoFailure& failure) {
        return askAfterFailedWrite(state.messageBox(), path, failure, LogGroup::Files);
    };
    try {
        if (!extractPackage(state.directory, package, events, state.services.packageFiles())) {
            return StepResult::end(Ending::FileWriteAborted);
        }
    } catch (const DataFailure& failure) {
        return StepResult::endRaising(Ending::PackageTruncated, std::make_exception_ptr(asRuntimeFailure(failure)));
    } catch (const IoFailure& failure) {
        // The executable's file, read outside a file's write (a compressed package).
        return StepResult::endRaising(Ending::PackageTruncated, std::make_exception_ptr(asRuntimeFailure(failure)));
    }
    state.packageBytes += package.entryBytes();
    return StepResult::next();
}

// The embedded package's files (see extractInto).
StepResult writeEmbeddedPackage(InstallState& state) {
    return extractInto(state, *state.package);
}

// "eula.rtf" with the decided licence and, for a group, "lumolauncher-global.txt" (see
// extractInto).
StepResult writeGeneratedPackage(InstallState& state) {
    LumoBuffer generated = generatedPackage(*state.decision, state.context->groupName);
    StoredPackageReader reader(generated);
    return extractInto(state, reader);
}

// In protected mode the installation folder is LocalAppDataLow, which any low-integrity
// process can write, and Windows runs the uninstall entry's command at medium integrity:
// the entry names a copy of the client (with the group's settings file) in the user's
// local application data instead, "Quenbrook\" + the product name, each part recorded
// in the journal. Returns the copy of the client; none when it cannot be made (logged).
std::optional<FilePath> writeProtectedModeUninstaller(InstallState& state) {
    const InstallerContext& context = *state.context;
    const std::optional<Text> local = state.services.localAppDataFolder();
    if (!local) return std::nullopt;
    const FilePath folder = FilePath(*local).withName(u"Quenbrook").withName(productName(context.groupName));
    if (!state.journal.ensureDirectory(folder)) return std::nullopt;
    std::vector<Text> names = {context.launcherExe};
    if (!context.groupName.empty()) names.emplace_back(client::kLauncherSettingsFileName);
    JournalFileSystem& files = state.services.journalFiles();
    for (const Text& name : names) {
        const FilePath to = folder.withName(name);
        const bool existed = files.exists(to);
        if (!files.copyFile(state.directory.withName(name), to)) {
            log(u"Could not copy " + name + u" to " + folder.text() + u" for the uninstall entry", Level::Warning,
                LogGroup::Installer);
            return std::nullopt;
        }
        if (!existed) state.journal.recordCreated(to);
    }
    state.uninstallerFolder = folder;
    return folder.withName(context.launcherExe);
}

// The uninstall entry under the user's root, named by the localized product name. A
// failure passes on to the top-level handler. Always goes on. In protected mode it names
// the client's copy (writeProtectedModeUninstaller), and without one none is written.
StepResult writeUninstall(InstallState& state) {
    const InstallerContext& context = *state.context;
    FilePath uninstaller = launcherPath(state);
    if (state.option(u"pminstall")) {
        const std::optional<FilePath> copy = writeProtectedModeUninstaller(state);
        if (!copy) {
            log(Text(u"Writes no uninstall entry: its command would start a program that low-integrity processes "
                     u"can replace"),
                Level::Warning, LogGroup::Installer);
            return StepResult::next();
        }
        uninstaller = *copy;
    }
    std::optional<Text> customIcon;
    if (context.customIcons) customIcon = FilePath::child(state.directory.text(), kCustomIconName).text();
    UninstallEntryDetails details;
    details.installLocation = state.directory.text();
    details.estimatedSizeKiB =
        static_cast<uint32_t>(std::min<uint64_t>((state.packageBytes + 1023) / 1024, UINT32_MAX));
    writeUninstallEntry(state.services.registry(), state.services.userRoot(), productName(context.groupName),
                        LocalizedText::productName(context.groupName).format(context.texts), uninstaller.text(),
                        customIcon, details);
    return StepResult::next();
}

// One shell link, recorded in the journal once saved; a failed save asks
// Abort/Retry/Ignore. True when made or skipped (Ignore), false on Abort.
bool createShortcut(InstallState& state, ShortcutWriter& writer, const ShortcutLink& link) {
    for (;;) {
        try {
            writer.save(link);
            state.journal.recordCreated(link.path);
            return true;
        } catch (const IoFailure& failure) {
            const FailedWrite answer =
                askAfterFailedWrite(state.messageBox(), link.path.text(), failure, LogGroup::Installer);
            if (answer != FailedWrite::Retry) return answer == FailedWrite::Skip;
        }
    }
}

// The three links of the start-menu folder, in their order.
std::vector<ShortcutLink> startMenuLinks(const InstallState& state, const FilePath& folder) {
    const InstallerContext& context = *state.context;
    const TextMap& texts = context.texts;
    const FilePath launcher = launcherPath(state);
    const Text directory = state.directory.text();
    std::optional<Text> programIcon;
    std::optional<Text> uninstallIcon = launcher.text();
    int uninstallIconIndex = 1;
    if (context.customIcons) {
        programIcon = FilePath::child(directory, kCustomIconName).text();
        uninstallIcon = FilePath::child(directory, kCustomErrorIconName).text();
        uninstallIconIndex = 0;
    }
    auto at = [&](const Text& name) { return FilePath::child(folder.text(), name + u".lnk"); };
    const Text product = LocalizedText::productName(context.groupName).format(texts);
    return {
        {at(product), directory, launcher.text(), Text(client::kStartMenuArguments), programIcon, 0},
        {at(LocalizedText::startMenuLicense().format(texts)), directory,
         FilePath::child(directory, client::kEulaFileName).text(), std::nullopt, std::nullopt, 0},
        {at(LocalizedText::startMenuUninstall(context.groupName).format(texts)), directory, launcher.text(),
         Text(client::kStartMenuUninstallArguments), uninstallIcon, uninstallIconIndex},
    };
}

// The start-menu folder (named by the localized product name) with its three shortcuts;
// none in protected mode. Ends the run when the Programs folder is not found and the
// user chose Abort (Ignore goes on without shortcuts), or when a shortcut cannot be
// written and the user chose Abort.
StepResult createShortcuts(InstallState& state) {
    if (state.option(u"pminstall")) {
        log(Text(u"Will not create shortcuts etc since we are doing a pm install"), Level::Info, LogGroup::Installer);
        return StepResult::next();
    }
    std::optional<Text> programs;
    while (!(programs = state.services.programsFolder())) {
        const int32_t answer =
            state.showMessage(LocalizedText::errorLocatingProgramsDirectory(), Box::AbortRetryIgnore, Answer::Abort);
        if (answer == Answer::Abort) return StepResult::end(Ending::ProgramsFolderAborted);
        if (answer != Answer::Retry) return StepResult::next();
    }
    const Text product = LocalizedText::productName(state.context->groupName).format(state.context->texts);
    const FilePath folder = FilePath::child(*programs, product);
    state.journal.ensureDirectory(folder);  // a link that cannot be saved there is asked about
    std::unique_ptr<ShortcutWriter> writer = state.services.shortcutWriter();
    // A folder that is refused (a link at the start-menu folder's name) is asked about
    // as a file that cannot be written; Ignore goes on without shortcuts.
    for (;;) {
        try {
            writer->enterFolder(folder);
            break;
        } catch (const IoFailure& failure) {
            const FailedWrite answer =
                askAfterFailedWrite(state.messageBox(), folder.text(), failure, LogGroup::Installer);
            if (answer == FailedWrite::Skip) return StepResult::next();
            if (answer != FailedWrite::Retry) return StepResult::end(Ending::ShortcutAborted);
        }
    }
    for (const ShortcutLink& link : startMenuLinks(state, folder)) {
        if (!createShortcut(state, *writer, link)) return StepResult::end(Ending::ShortcutAborted);
    }
    return StepResult::next();
}

// The installation record under the user's root. A registry failure is reported; it
// ends the run, except in protected mode, where the run goes on.
StepResult writeRecord(InstallState& state) {
    const InstallerContext& context = *state.context;
    try {
        const XmlNodePtr record = installationRecord(context, *state.decision, state.directory);
        if (state.uninstallerFolder)
            record->setAttribute(Text(kUninstallerDirAttribute), state.uninstallerFolder->text());
        writeInstallRecord(state.services.registry(), state.services.userRoot(), context.groupName, *record);
    } catch (const IoFailure& failure) {
        state.showMessage(LocalizedText::errorWritingRegistry(messageWithoutSubject(failure)), Box::Ok, Answer::Silent);
        if (!state.option(u"pminstall")) return StepResult::end(Ending::RecordNotWritten);
    }
    return StepResult::next();
}

// Deletes the previous installation's backup and hands what its removal left to the
// system for its next start, except what this run has written (see finishRemoval).
// Always goes on.
StepResult endPreviousInstallation(InstallState& state) {
    finishRemoval(state, false);
    return StepResult::next();
}

// Releases the installer mutex, then starts the installed client, and with the option
// installonly waits until it ends. A client that cannot be started is reported and the
// run goes on (with installonly too: there is nothing to wait for). Always goes on.
StepResult startClient(InstallState& state) {
    state.services.releaseInstallerMutex();  // other installers of the group may start from here on
    const InstallerContext& context = *state.context;
    const bool installOnly = state.option(u"installonly");
    const Text launcher = launcherPath(state).text();
    const Text commandLine = clientCommandLine(launcher, installOnly, context.afterInstallAction);
    log(u"We are finished installing and will invoke the plugin as " + commandLine, Level::Info, LogGroup::Installer);
    try {
        const platform::SystemHandle client = state.services.startClient(commandLine);
        log(Text(u"Plugin successfully invoked"), Level::Info, LogGroup::Installer);
        if (installOnly) {
            log(Text(u"Waits for plugin to exit"), Level::Info, LogGroup::Installer);
            state.services.waitForClient(client);
            log(Text(u"Plugin has exit"), Level::Info, LogGroup::Installer);
        }
    } catch (const SystemError& failure) {
        log(LogMessage(failure), Text(u"When launching process"), Level::Info, LogGroup::Installer);
        state.showMessage(LocalizedText::couldNotExecuteProgram(launcher, failure.systemText()), Box::Ok,
                          Answer::Silent);
    }
    return StepResult::next();
}

// In Korean builds, the Silverlight notice, and Microsoft's download page when the user
// asks for it. A silent run shows no dialog at all, the notice included. Always goes on.
StepResult showKoreanNotice(InstallState& state) {
    const InstallerContext& context = *state.context;
    if (!context.koreanNotice || context.silent) return StepResult::next();
    log(Text(u"Shows korean silverlight dialog"), Level::Info, LogGroup::Installer);
    if (state.services.showKoreanNotice(LocalizedText::installDialogCaption(context.groupName).format(context.texts))) {
        log(Text(u"Launches silverlight page"), Level::Info, LogGroup::Installer);
        state.services.openSilverlightPage();
    }
    return StepResult::next();
}

}  // namespace

const EndingRule& endingRule(Ending ending) {
    const auto index = static_cast<size_t>(ending);
    if (index >= kEndingCount) failAssertion(u"No rule for an ending out of range");
    return kEndingRules[index];
}

const std::vector<InstallStep>& installSteps() {
    static const std::vector<InstallStep> steps = {
        {u"text table", readTextTable},
        {u"relaunch check", checkRelaunch},
        {u"licence candidates", findLicenceCandidates},
        {u"package resource", loadPackageResource},
        {u"installer mutex", takeInstallerMutex},
        {u"reinstall question", askReinstall},
        {u"licence", acceptLicenceStep},
        {u"previous installation's removal", removePrevious},
        {u"installation directory", makeInstallDirectory},
        {u"embedded package", writeEmbeddedPackage},
        {u"generated package", writeGeneratedPackage},
        {u"uninstall entry", writeUninstall},
        {u"shortcuts", createShortcuts},
        {u"installation record", writeRecord},
        {u"previous installation's backup", endPreviousInstallation},
        {u"client start", startClient},
        {u"korean notice", showKoreanNotice},
    };
    return steps;
}

namespace {

// Ends the run as `rule` says: this run's changes taken back and the previous
// installation put back as far as the rule asks, then the removal's backup ended. The
// previous installation comes back only in place of this run's files, never mixed with
// them: when something of it was set aside, putting it back takes this run's changes
// back first, whatever the rule's rollback says.
void applyEnding(InstallState& state, const EndingRule& rule) {
    const bool putBack = rule.restorePrevious && state.journal.holdsSetAside();
    if (rule.rollback || putBack) {
        state.journal.rollback(rule.restorePrevious ? UndoJournal::Scope::Everything
                                                    : UndoJournal::Scope::NewInstallationOnly);
    }
    finishRemoval(state, rule.restorePrevious);
}

}  // namespace

ExitCode runSteps(const std::vector<InstallStep>& steps, InstallState& state) {
    for (const InstallStep& step : steps) {
        // A failure that the step does not handle ends the run too (UncaughtFailure), so
        // that it takes back what the run made and puts the previous installation back
        // before it goes on to the top-level handler.
        std::optional<StepResult> ran;
        try {
            ran = step.run(state);
        } catch (...) {
            ran = StepResult::endRaising(Ending::UncaughtFailure, std::current_exception());
        }
        const StepResult& result = *ran;
        if (result.goesOn()) continue;
        const EndingRule& rule = endingRule(result.ending());
        if (result.failure()) {
            // The failure that ends the run is the one the top-level handler reports; one
            // that taking back raises is only logged.
            try {
                applyEnding(state, rule);
            } catch (...) {
                try {
                    withCurrentFailure([](const Failure& failure) {
                        logFailure(failure, Text(u"When putting back the previous installation"), Level::Error);
                    });
                } catch (...) {
                    // Logging failed as well (memory ran out): the run's own failure still goes on.
                }
            }
            std::rethrow_exception(result.failure());
        }
        applyEnding(state, rule);
        if (result.exitCode()) return static_cast<ExitCode>(*result.exitCode());
        // An ending whose rule has no exit code is given its outcome by the step.
        if (!rule.exitCode) failAssertion(u"The step gave no outcome for an ending without an exit code");
        return *rule.exitCode;
    }
    return ExitCode::Installed;
}

ExitCode runInstallation(const OptionsMap& options, InstallerRun& run, InstallServices& services) {
    run.silent = hasOption(options, u"silent");
    InstallState state(options, run, services);
    return runSteps(installSteps(), state);
}

}  // namespace kelvane::app
