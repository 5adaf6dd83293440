/*
 * Runs an installation from the command line to an exit code. The embedded text table fills a
 * context that the later steps read; a licence decision, made beforehand or in the dialog, is
 * needed before files are written. Under the installer mutex the packages are extracted, then the
 * uninstall entry, the shortcuts and the install record are written; only then is the mutex freed
 * and the client started. One list of created files runs through extraction and shortcuts, so that
 * a failed step can undo the earlier ones. Message boxes carry a fixed answer for silent runs.
 */
#include "app/install_win.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <optional>

#include "app/client_shutdown_win.h"
#include "app/install_record.h"
#include "app/install_steps.h"
#include "app/installer_mutex_win.h"
#include "app/licence_step.h"
#include "app/names.h"
#include "app/options.h"
#include "app/registration.h"
#include "app/registry_win.h"
#include "core/failure.h"
#include "core/log.h"
#include "data/buffer.h"
#include "data/package.h"
#include "data/texttable.h"
#include "platform/files_win.h"
#include "platform/mutex_win.h"
#include "platform/path.h"
#include "platform/process_win.h"
#include "platform/resources_win.h"
#include "platform/shell_win.h"
#include "support/strings.h"
#include "ui/korean_notice_win.h"
#include "ui/licence_dialog_win.h"
#include "ui/messages.h"
#include "ui/messages_win.h"

namespace kelvane::app {

namespace {

using platform::FilePath;
namespace Box = ui::MessageBoxType;
namespace Answer = ui::MessageBoxResult;

constexpr int kPackageResource = 10700;
constexpr int kTextTableResource = 10800;
constexpr char16_t kGroup[] = u"installer";
// Microsoft's link-redirection page for the Silverlight download.
constexpr char16_t kSilverlightPage[] = u"http://go.microsoft.com/fwlink/?LinkID=124807";
// FOLDERID_LocalAppDataLow.
constexpr GUID kLocalAppDataLow = {0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}};

void info(const Text& text) {
    log(text, Level::Info, Text(kGroup));
}

// Only the presence of an option counts; a value given with it is not looked at.
bool has(const OptionsMap& options, TextView name) {
    return options.find(Text(name)) != options.end();
}

// The per-user target of the installation: the registry root and the user's token
// (none: the current user).
struct UserContext {
    // Root and token must name the same user: registry entries go under the root, while folders
    // and the client start go by the token. Changing one alone would split an installation between
    // two users.
    HKEY root = HKEY_CURRENT_USER;
    HANDLE token = nullptr;
};

// An I/O or data failure while reading an embedded resource, raised again as a
// RuntimeFailure carrying the first failure's text and stack trace.
[[noreturn]] void raiseAsRuntimeFailure(const Failure& failure) {
    RuntimeFailure wrapped(failure.text());
    wrapped.setStack(failure.stack());
    throw wrapped;
}

// A view on the resource's bytes, not a copy. The IoFailure for a missing resource passes through;
// both callers raise it again as a RuntimeFailure.
LumoBuffer resourceBuffer(int id) {
    std::span<const uint8_t> bytes = platform::loadResource(id);
    return LumoBuffer::view(bytes.data(), static_cast<int32_t>(bytes.size()));
}

TextTableSystem textTableSystem(const UserContext& user) {
    TextTableSystem system;
    system.userDefaultLanguage = [] { return static_cast<uint16_t>(GetUserDefaultLangID()); };
    // The token is captured by value, so the returned functions do not depend on the UserContext
    // passed in.
    system.appDataFolder = [token = user.token] { return platform::shellFolderPath(CSIDL_APPDATA, token, 0); };
    system.lowAppDataFolder = [token = user.token] {
        // KF_FLAG_CREATE has Windows create the folder when it does not exist yet; the lookup of
        // the roaming folder above passes no flag.
        return platform::knownFolderPath(kLocalAppDataLow, KF_FLAG_CREATE, token);
    };
    return system;
}

int32_t showMessage(const InstallerContext& context, const LocalizedText& message, uint32_t type,
                    int32_t silentAnswer) {
    return ui::showMessage(context, message, type, silentAnswer);
}

// The failure's message as users see it (for a SystemError without its subject).
Text userMessage(const Failure& failure) {
    return messageWithoutSubject(failure);
}

// Creates one shell link (see the install sequence's shortcuts step). Returns false when
// the user gave up on it (Abort; in a silent run always), true when it was made or the
// user chose to go on without it (Ignore).
bool createShortcut(const InstallerContext& context, const FilePath& shortcut, CreatedFilesList& created,
                    const std::optional<Text>& workingDirectory, const std::optional<Text>& target,
                    const std::optional<Text>& arguments, const std::optional<Text>& iconPath, int iconIndex) {
    // Each Retry starts over with a new ShellLink, so nothing set on the failed one is carried
    // along. Only an IoFailure leads to the question; other failures leave the function.
    for (;;) {
        try {
            platform::ShellLink link;
            link.setWorkingDirectory(workingDirectory);
            link.setPath(target);
            if (iconPath) link.setIconLocation(iconPath, iconIndex);
            link.setArguments(arguments);
            link.save(shortcut.text());
            // Recorded only once the save has succeeded, so the list names no link that was never
            // written.
            created.record(shortcut);
            link.release();
            return true;
        } catch (const IoFailure& failure) {
            info(u"When writing file " + shortcut.text() + u": " + failure.text());
            int32_t answer =
                showMessage(context, LocalizedText::errorWritingFile(shortcut.text(), userMessage(failure)),
                            Box::AbortRetryIgnore, Answer::Abort);
            // The silent answer is Abort, never Retry, so a silent run cannot loop here. Ignore
            // returns true and the caller goes on to the next link; Abort returns false.
            if (answer == Answer::Retry) continue;
            return answer == Answer::Ignore;
        }
    }
}

// COM initialised on this thread for the object's life (when it was not already).
class ComApartment {
public:
    // S_FALSE, for a thread already in such an apartment, counts as success and must be balanced
    // as well; after a failure CoUninitialize must not be called.
    ComApartment() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
    ~ComApartment() {
        if (initialised_) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialised_;
};

// What the caller does next: after Made and Skipped the installation goes on, after Abort and
// RolledBack it ends with InstallFailed. Skipped means that the user chose to go on without the
// Programs folder; RolledBack means that the created files have already been undone.
enum class ShortcutOutcome { Made, Skipped, Abort, RolledBack };

// Finds the Programs folder, then saves the links into a folder named after the product. Needs COM
// initialised on this thread, which the caller sees to for all links at once.
ShortcutOutcome createShortcuts(const InstallerContext& context, const UserContext& user, const FilePath& directory,
                                const FilePath& launcher, CreatedFilesList& created) {
    std::optional<Text> programs;
    // Asks the shell again on each pass, so Retry helps when the folder has become available
    // meanwhile. A silent run gets Abort and leaves at the first miss.
    for (;;) {
        programs = platform::shellFolderPath(CSIDL_PROGRAMS, user.token, 0);
        if (programs) break;
        int32_t answer =
            showMessage(context, LocalizedText::errorLocatingProgramsDirectory(), Box::AbortRetryIgnore, Answer::Abort);
        if (answer == Answer::Retry) continue;
        if (answer == Answer::Abort) return ShortcutOutcome::Abort;
        return ShortcutOutcome::Skipped;
    }
    const TextMap& texts = context.texts;
    const Text product = LocalizedText::productName(context.groupName).format(texts);
    const FilePath folder = FilePath::child(*programs, product);
    // Goes through the list of created files, as the links do, so that the folder belongs to what
    // a rollback handles.
    created.ensureDirectory(folder);

    const std::optional<Text> workingDirectory = directory.text();
    // With no icon set, the shell shows the one of the link's target, here the launcher. The
    // uninstall link has the same target, so it names icon index 1, the launcher's second icon, to
    // look different. Custom icons are files of their own, hence index 0 for both.
    std::optional<Text> programIcon;
    std::optional<Text> uninstallIcon = launcher.text();
    int uninstallIconIndex = 1;
    if (context.customIcons) {
        programIcon = FilePath::child(directory, kCustomIconName).text();
        uninstallIcon = FilePath::child(directory, kCustomErrorIconName).text();
        uninstallIconIndex = 0;
    }
    struct Link {
        Text name;
        Text target;
        std::optional<Text> arguments;
        std::optional<Text> icon;
        int iconIndex;
    };
    // The start and uninstall links run the same launcher and differ in their arguments. The
    // licence link points at the licence file itself and needs neither arguments nor an icon.
    const Link links[] = {
        {product, launcher.text(), Text(client::kStartMenuArguments), programIcon, 0},
        {LocalizedText::startMenuLicense().format(texts), FilePath::child(directory, client::kEulaFileName).text(),
         std::nullopt, std::nullopt, 0},
        {LocalizedText::startMenuUninstall(context.groupName).format(texts), launcher.text(),
         Text(client::kStartMenuUninstallArguments), uninstallIcon, uninstallIconIndex},
    };
    // The first link bears the product's name, as its folder does: a product "Example" gives
    // Example\Example.lnk under Programs.
    for (const Link& link : links) {
        FilePath path = FilePath::child(folder.text(), link.name + u".lnk");
        if (!createShortcut(context, path, created, workingDirectory, link.target, link.arguments, link.icon,
                            link.iconIndex)) {
            // Undoes more than the links: the list is the one the extraction filled, so the
            // installed files go too.
            created.rollback();
            return ShortcutOutcome::RolledBack;
        }
    }
    return ShortcutOutcome::Made;
}

// The previous installation's record, or none when there is none or it is unreadable.
XmlNodePtr readPreviousRecord(const UserContext& user, TextView group) {
    // An unreadable record counts as none, so a damaged earlier installation does not block a new
    // one. Failures of other kinds still pass through.
    try {
        WinRegistryKey root(user.root);
        return readInstallRecord(systemRegistry(), root, group);
    } catch (const IoFailure&) {
    } catch (const DataFailure&) {
    }
    return nullptr;
}

}  // namespace

// Fills run as it goes, so that a caller who catches an exception knows how far it came: silent is
// set right after the options are parsed, the context only once the text table is read. Expected
// failures are shown and returned as exit codes; an unusable embedded resource leaves as a
// RuntimeFailure.
int runInstallation(const std::vector<Text>& arguments, InstallerRun& run) {
    const OptionsMap options = parseOptions(arguments);
    run.silent = has(options, u"silent");
    const UserContext user;
    const bool protectedMode = has(options, u"pminstall");

    auto filled = std::make_shared<InstallerContext>();
    try {
        LumoBuffer table = resourceBuffer(kTextTableResource);
        loadTextTable(*filled, table, protectedMode, run.silent, textTableSystem(user));
    } catch (const IoFailure& failure) {
        raiseAsRuntimeFailure(failure);
    } catch (const DataFailure& failure) {
        raiseAsRuntimeFailure(failure);
    }
    // The context is shared with run from here on. The references taken next stay valid because
    // filled lives until the function returns.
    run.context = filled;
    const InstallerContext& context = *filled;
    const Text& group = context.groupName;

    if (!context.installDirectory) {
        showMessage(context, LocalizedText::errorLocatingAppDataDirectory(), Box::IconError, Answer::Silent);
        return ExitCode::InstallFailed;
    }
    const FilePath directory = *context.installDirectory;

    if (has(options, u"restarted")) {
        info(Text(u"We are restarted; we will assume we have correct priviliges"));
    }

    std::optional<LicenceDecision> decision = findPreacceptedEula(context, options, {});
    // A silent run cannot ask, so without a licence accepted beforehand it ends here, before the
    // mutex is taken and before a client is stopped.
    if (!decision && context.silent) return ExitCode::LicenceDeclined;

    // Loaded ahead of the mutex and the licence step, so that a missing package ends the run while
    // the previous installation and its client are still untouched.
    LumoBuffer package;
    try {
        package = resourceBuffer(kPackageResource);
    } catch (const IoFailure& failure) {
        raiseAsRuntimeFailure(failure);
    }

    // Held by a local variable, so each early return below gives the mutex up without further
    // code.
    std::optional<platform::OsHandle> installerMutex = acquireInstallerMutex(group);
    if (!installerMutex) {
        showMessage(context, LocalizedText::alreadyInstalling(group), Box::Ok, Answer::Silent);
        return ExitCode::AlreadyRunning;
    }

    // The functions capture this function's locals by reference and must not be kept beyond the
    // call below.
    LicenceStepServices services;
    services.readPreviousRecord = [&] { return readPreviousRecord(user, group); };
    services.showMessage = [&](const LocalizedText& message, uint32_t type, int32_t silentAnswer) {
        return showMessage(context, message, type, silentAnswer);
    };
    services.showLicence = [](const EulaInfo& licence) { return ui::LicenceDialog(licence).show(); };
    services.stopRunningClient = [&] { stopRunningClient(group); };
    // Removing the previous installation is not part of this sequence yet: the step only
    // logs, and the new files are written over the old.
    services.removePrevious = [](const std::optional<FilePath>&) {
        log(Text(u"Uninstalls for user"), Level::Info, Text(u"uninst"));
    };
    // The last argument says whether the licence still has to be accepted. Any result but 0 is
    // already the exit code of the run.
    if (int result = acceptLicenceAndUninstall(context, services, !decision); result != 0) return result;
    // A zero result without an earlier decision means that the licence was accepted in this run,
    // so the decision is made up from the context's licence. From here on decision is set, which
    // the later uses of *decision rely on.
    if (!decision) decision = LicenceDecision{context.licence.id, EulaMethod::Installer, context.licence.text};
    if (context.uninstallNotice || has(options, u"promptafteruninstall")) {
        showMessage(context, LocalizedText::uninstalledNotice(), Box::Ok, Answer::Silent);
    }

    // A second, small package that is built in memory from the decision and the group and then
    // extracted like the embedded one.
    LumoBuffer generated = generatedPackage(*decision, group);

    CreatedFilesList created;
    if (!created.ensureDirectory(directory)) {
        showMessage(context, LocalizedText::errorCreatingDirectory(directory.text()), Box::Ok, Answer::Silent);
        return ExitCode::InstallFailed;
    }
    // Adapts the signed box type of the prompt to the unsigned one that showMessage takes.
    const MessagePrompt prompt = [](const InstallerContext& c, const LocalizedText& message, int32_t type,
                                    int32_t silentAnswer) {
        return showMessage(c, message, static_cast<uint32_t>(type), silentAnswer);
    };
    try {
        // The generated package is extracted only when the embedded one went through. Both record
        // into the same list, so a failure in the second also undoes the files of the first.
        if (!extractPackage(context, directory, package, created, prompt) ||
            !extractPackage(context, directory, generated, created, prompt)) {
            created.rollback();
            return ExitCode::InstallFailed;
        }
    } catch (const BufferUnderflow& failure) {
        // A truncated package: what was already written is removed before the run ends
        // through the top-level handler, so that no half installation stays behind.
        created.rollback();
        raiseAsRuntimeFailure(failure);
    }
    const FilePath launcher = FilePath::child(directory.text(), context.launcherExe);
    std::optional<Text> customIcon;
    if (context.customIcons) customIcon = FilePath::child(directory.text(), kCustomIconName).text();

    WinRegistryKey root(user.root);
    // Written after the extraction, so that the launcher and the icon it names are already in
    // place. Without custom icons customIcon stays empty.
    writeUninstallEntry(systemRegistry(), root, productName(group),
                        LocalizedText::productName(group).format(context.texts), launcher.text(), customIcon);

    if (protectedMode) {
        info(Text(u"Will not create shortcuts etc since we are doing a pm install"));
    } else {
        // One COM apartment for the three links: each link joins it instead of setting
        // COM up and tearing it down again (under Wine that costs about 0.1 s a link).
        ComApartment apartment;
        ShortcutOutcome outcome = createShortcuts(context, user, directory, launcher, created);
        if (outcome == ShortcutOutcome::Abort || outcome == ShortcutOutcome::RolledBack) {
            return ExitCode::InstallFailed;
        }
    }

    try {
        // The record states the licence decision and the directory, so it is written only when the
        // files are there. If that fails, a normal installation is rolled back, while one in
        // protected mode goes on after the message.
        writeInstallRecord(systemRegistry(), root, group, *installationRecord(context, *decision, directory));
    } catch (const IoFailure& failure) {
        showMessage(context, LocalizedText::errorWritingRegistry(userMessage(failure)), Box::Ok, Answer::Silent);
        if (!protectedMode) {
            created.rollback();
            return ExitCode::InstallFailed;
        }
    }

    // Must come before the client start: with installonly the wait below has no time limit and
    // would otherwise keep other installers out until the client ends.
    installerMutex.reset();  // other installers of the group may start from here on

    const bool installOnly = has(options, u"installonly");
    const Text commandLine = clientCommandLine(launcher.text(), installOnly, context.afterInstallAction);
    info(u"We are finished installing and will invoke the plugin as " + commandLine);
    try {
        // The handles belong to this block and close at its end, which does not end the client.
        // Without installonly the run goes on while the client is still working.
        platform::StartedProcess client =
            platform::startProcess(std::nullopt, commandLine, std::nullopt, std::nullopt, false, true, user.token);
        info(Text(u"Plugin successfully invoked"));
        if (installOnly) {
            info(Text(u"Waits for plugin to exit"));
            platform::waitOne(client.process.get(), INFINITE);
            info(Text(u"Plugin has exit"));
        }
    } catch (const SystemError& failure) {
        // The system's own error text goes into the message; when there is none, an empty text
        // takes its place.
        log(LogMessage(failure), Text(u"When launching process"), Level::Info, Text(kGroup));
        showMessage(context,
                    LocalizedText::couldNotExecuteProgram(launcher.text(), failure.systemText().value_or(Text())),
                    Box::Ok, Answer::Silent);
        // With installonly there is no client to wait for: the user has been told, and the
        // run ends as any other whose client could not be started (100).
    }

    // A silent run shows no dialog at all, the notice included.
    if (context.koreanNotice && !context.silent) {
        info(Text(u"Shows korean silverlight dialog"));
        // Shown after the client has been started, and with installonly after it has ended, so the
        // dialog does not hold up the start. The page opens only when the user asks for it.
        ui::KoreanNoticeDialog notice(LocalizedText::installDialogCaption(group).format(context.texts));
        if (notice.show()) {
            info(Text(u"Launches silverlight page"));
            platform::shellOpen(nullptr, u"open", kSilverlightPage, std::nullopt, std::nullopt, 1);
        }
    }
    // Reached whenever the files stayed in place, so also after skipped shortcuts, after a record
    // that failed in protected mode, and when the client did not start.
    return ExitCode::Installed;
}

}  // namespace kelvane::app
