#include "app/removal/client_uninstall.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

#include "app/client_interface.h"
#include "app/install_record.h"
#include "app/names.h"
#include "app/removal/logon_cleanup.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "support/strings.h"
#include "ui/message_box_codes.h"

namespace kelvane::app {

namespace {

constexpr char16_t kUninstalledKey[] = u"ClientUninstalled";
constexpr char16_t kUninstalledAtRestartKey[] = u"ClientUninstalledAtRestart";
constexpr char16_t kUninstalledAtLogonKey[] = u"ClientUninstalledAtLogon";
constexpr char16_t kUninstalledAtRestartAndLogonKey[] = u"ClientUninstalledAtRestartAndLogon";
// Appended to each of the four keys above when folders stay for others' files.
constexpr char16_t kFolderKeptSuffix[] = u"FolderKept";
constexpr char16_t kUninstallFailedKey[] = u"ClientUninstallFailed";
constexpr char16_t kBadSettingsKey[] = u"ClientUninstallBadSettings";
constexpr char16_t kNotInstallationKey[] = u"ClientUninstallNotInstallation";

// One language's texts. In the result texts %1 is the group name, right after the
// product name as in the text table, and %2 the failure's text or the folder; in the
// settings text %1 is the file.
struct ClientTexts {
    const char16_t* language;
    const char16_t* uninstalled;
    const char16_t* atRestart;   // the sentence added when some files wait for the restart
    const char16_t* atLogon;     // the sentence added when some files wait for the next logon
    const char16_t* folderKept;  // the sentence added when folders stay for others' files (%2)
    const char16_t* failed;
    const char16_t* badSettings;
    const char16_t* notInstallation;
};

// English first: the fallback.
constexpr ClientTexts kTexts[] = {
    {u"en", u"Quenbrook Streaming Services%1 has been removed from this computer.",
     u"A few files will be deleted when Windows restarts.",
     u"A few files will be deleted when you next log on to Windows.",
     u"The folder %2 was left in place because it holds files that are not part of Quenbrook Streaming Services%1.",
     u"Quenbrook Streaming Services%1 could not be removed: %2",
     u"Nothing was removed: this program's settings file %1 cannot be read or is damaged.",
     u"Nothing was removed: this program runs from %2, which is not the folder where Quenbrook Streaming "
     u"Services%1 is installed."},
    {u"da", u"Quenbrook Streaming Services%1 er blevet fjernet fra denne computer.",
     u"Nogle få filer slettes, når Windows genstartes.", u"Nogle få filer slettes, næste gang du logger på Windows.",
     u"Mappen %2 er ikke fjernet, fordi den indeholder filer, der ikke hører til Quenbrook Streaming Services%1.",
     u"Quenbrook Streaming Services%1 kunne ikke fjernes: %2",
     u"Intet blev fjernet: programmets indstillingsfil %1 kan ikke læses eller er beskadiget.",
     u"Intet blev fjernet: programmet kører fra %2, som ikke er den mappe, hvor Quenbrook Streaming Services%1 er "
     u"installeret."},
    {u"de", u"Quenbrook Streaming Services%1 wurde von diesem Computer entfernt.",
     u"Einige Dateien werden beim nächsten Neustart von Windows gelöscht.",
     u"Einige Dateien werden bei Ihrer nächsten Anmeldung an Windows gelöscht.",
     u"Der Ordner %2 wurde nicht entfernt, da er Dateien enthält, die nicht zu Quenbrook Streaming Services%1 gehören.",
     u"Quenbrook Streaming Services%1 konnte nicht entfernt werden: %2",
     u"Es wurde nichts entfernt: Die Einstellungsdatei %1 dieses Programms kann nicht gelesen werden oder ist "
     u"beschädigt.",
     u"Es wurde nichts entfernt: Dieses Programm läuft aus %2, aber Quenbrook Streaming Services%1 ist nicht in "
     u"diesem Ordner installiert."},
    {u"es", u"Quenbrook Streaming Services%1 se ha quitado de este equipo.",
     u"Algunos archivos se eliminarán cuando se reinicie Windows.",
     u"Algunos archivos se eliminarán la próxima vez que inicie sesión en Windows.",
     u"La carpeta %2 no se ha eliminado porque contiene archivos que no forman parte de Quenbrook Streaming "
     u"Services%1.",
     u"No se pudo quitar Quenbrook Streaming Services%1: %2",
     u"No se ha quitado nada: el archivo de configuración %1 de este programa no se puede leer o está dañado.",
     u"No se ha quitado nada: este programa se ejecuta desde %2, que no es la carpeta donde está instalado "
     u"Quenbrook Streaming Services%1."},
    {u"ko", u"Quenbrook Streaming Services%1 제품이 이 컴퓨터에서 제거되었습니다.",
     u"일부 파일은 Windows를 다시 시작할 때 삭제됩니다.", u"일부 파일은 다음에 Windows에 로그온할 때 삭제됩니다.",
     u"%2 폴더에는 Quenbrook Streaming Services%1에 속하지 않는 파일이 있어 폴더를 그대로 두었습니다.",
     u"Quenbrook Streaming Services%1 제품을 제거할 수 없습니다: %2",
     u"아무것도 제거되지 않았습니다. 이 프로그램의 설정 파일 %1을(를) 읽을 수 없거나 파일이 손상되었습니다.",
     u"아무것도 제거되지 않았습니다. 이 프로그램은 %2에서 실행되고 있지만 Quenbrook Streaming Services%1 "
     u"제품은 이 폴더에 설치되어 있지 않습니다."},
    {u"nb", u"Quenbrook Streaming Services%1 er fjernet fra denne datamaskinen.",
     u"Noen få filer slettes når Windows starter på nytt.", u"Noen få filer slettes neste gang du logger på Windows.",
     u"Mappen %2 er ikke fjernet fordi den inneholder filer som ikke hører til Quenbrook Streaming Services%1.",
     u"Quenbrook Streaming Services%1 kunne ikke fjernes: %2",
     u"Ingenting ble fjernet: programmets innstillingsfil %1 kan ikke leses eller er skadet.",
     u"Ingenting ble fjernet: programmet kjører fra %2, som ikke er mappen der Quenbrook Streaming Services%1 er "
     u"installert."},
    {u"nl", u"Quenbrook Streaming Services%1 is van deze computer verwijderd.",
     u"Enkele bestanden worden verwijderd wanneer Windows opnieuw wordt gestart.",
     u"Enkele bestanden worden verwijderd wanneer u zich de volgende keer bij Windows aanmeldt.",
     u"De map %2 is niet verwijderd, omdat deze bestanden bevat die niet bij Quenbrook Streaming Services%1 horen.",
     u"Quenbrook Streaming Services%1 kon niet worden verwijderd: %2",
     u"Er is niets verwijderd: het instellingenbestand %1 van dit programma kan niet worden gelezen of is "
     u"beschadigd.",
     u"Er is niets verwijderd: dit programma wordt uitgevoerd vanuit %2, en dat is niet de map waarin Quenbrook "
     u"Streaming Services%1 is geïnstalleerd."},
    {u"pl", u"Quenbrook Streaming Services%1 został usunięty z tego komputera.",
     u"Kilka plików zostanie usuniętych po ponownym uruchomieniu systemu Windows.",
     u"Kilka plików zostanie usuniętych przy następnym logowaniu do systemu Windows.",
     u"Folder %2 nie został usunięty, ponieważ zawiera pliki, które nie należą do Quenbrook Streaming Services%1.",
     u"Nie można usunąć Quenbrook Streaming Services%1: %2",
     u"Nic nie zostało usunięte: nie można odczytać pliku ustawień %1 tego programu lub jest on uszkodzony.",
     u"Nic nie zostało usunięte: ten program działa z folderu %2, w którym nie jest zainstalowany Quenbrook "
     u"Streaming Services%1."},
    {u"pt", u"O Quenbrook Streaming Services%1 foi removido deste computador.",
     u"Alguns ficheiros serão eliminados quando o Windows for reiniciado.",
     u"Alguns ficheiros serão eliminados no próximo início de sessão no Windows.",
     u"A pasta %2 não foi removida porque contém ficheiros que não fazem parte do Quenbrook Streaming Services%1.",
     u"Não foi possível remover o Quenbrook Streaming Services%1: %2",
     u"Nada foi removido: o ficheiro de definições %1 deste programa não pode ser lido ou está danificado.",
     u"Nada foi removido: este programa é executado a partir de %2, que não é a pasta onde o Quenbrook Streaming "
     u"Services%1 está instalado."},
    {u"sl", u"Quenbrook Streaming Services%1 je bil odstranjen iz tega računalnika.",
     u"Nekaj datotek bo izbrisanih ob ponovnem zagonu sistema Windows.",
     u"Nekaj datotek bo izbrisanih ob naslednji prijavi v sistem Windows.",
     u"Mapa %2 ni bila odstranjena, ker vsebuje datoteke, ki niso del Quenbrook Streaming Services%1.",
     u"Quenbrook Streaming Services%1 ni bilo mogoče odstraniti: %2",
     u"Nič ni bilo odstranjeno: nastavitvene datoteke %1 tega programa ni mogoče prebrati ali pa je poškodovana.",
     u"Nič ni bilo odstranjeno: ta program se izvaja iz mape %2, v kateri ni nameščen Quenbrook Streaming "
     u"Services%1."},
    {u"zht", u"已從這部電腦移除 Quenbrook Streaming Services%1。", u"部分檔案將在 Windows 重新啟動時刪除。",
     u"部分檔案將在您下次登入 Windows 時刪除。",
     u"資料夾 %2 未移除，因為其中含有不屬於 Quenbrook Streaming Services%1 的檔案。",
     u"無法移除 Quenbrook Streaming Services%1：%2", u"未移除任何項目：無法讀取此程式的設定檔 %1，或該檔案已損毀。",
     u"未移除任何項目：此程式從 %2 執行，但 Quenbrook Streaming Services%1 並未安裝在該資料夾中。"},
};

namespace Box = ui::MessageBoxType;
namespace Answer = ui::MessageBoxResult;
constexpr uint32_t kIconInformation = 0x40;  // MB_ICONINFORMATION

void info(const Text& text) {
    log(text, Level::Info, Text(LogGroup::Uninstall));
}

Text folderText(const std::optional<platform::FilePath>& folder) {
    return folder ? folder->text() : Text(u"(null)");
}

// The steps in order; `context` is kept for the top-level handler's box.
UninstallExitCode uninstall(ClientUninstallSystem& system, std::shared_ptr<InstallerContext>& context) {
    const ClientGroup own = clientGroup(system.launcherSettings());
    const platform::FilePath runFolder = system.runFolder();
    if (!own.group) {
        const Text file = runFolder.withName(client::kLauncherSettingsFileName).text();
        log(u"Refuses to uninstall: " + own.problem, Level::Warning, Text(LogGroup::Uninstall));
        context = system.groupContext(Text());
        system.showMessage(*context, badSettingsMessage(file), Box::Ok | Box::IconError, Answer::Ok);
        return UninstallExitCode::Failed;
    }
    const Text group = *own.group;
    if (const std::optional<Text> other = collidingGroupSpelling(group, system.registeredProductNames())) {
        const Text file = runFolder.withName(client::kLauncherSettingsFileName).text();
        log(u"Refuses to uninstall: the settings file names the group \"" + group + u"\", which is the group \"" +
                *other + u"\" in other letter case",
            Level::Warning, Text(LogGroup::Uninstall));
        context = system.groupContext(Text());
        system.showMessage(*context, badSettingsMessage(file), Box::Ok | Box::IconError, Answer::Ok);
        return UninstallExitCode::Failed;
    }
    context = system.groupContext(group);
    info(u"Uninstalls " + client::productName(group) + u" on request of the client in " + runFolder.text());

    // The installation of the group: the one its record names, else (an installation
    // that ended before it wrote the record) the group's installation directory.
    const XmlNodePtr record = system.installRecord(group);
    std::optional<platform::FilePath> installation = previousDirectory(record, context->installDirectory);
    // Compared and used in one spelling, its long form (a record may hold an 8.3 one).
    if (installation) installation = system.longForm(*installation);
    if (!installation || *installation != runFolder) {
        log(u"Refuses to uninstall: the client runs from " + runFolder.text() + u", the installation of " +
                client::productName(group) + u" is " + folderText(installation),
            Level::Warning, Text(LogGroup::Uninstall));
        system.showMessage(*context, notInstallationMessage(group, runFolder.text()), Box::Ok | Box::IconError,
                           Answer::Ok);
        return UninstallExitCode::Failed;
    }
    if (!system.acquireInstallerMutex(group)) {
        system.showMessage(*context, LocalizedText::alreadyInstalling(group), Box::Ok, Answer::Ok);
        return UninstallExitCode::Refused;
    }
    info(u"We will uninstall everything. Installation directory is " + installation->text());
    const UninstallLeftovers outcome = system.uninstallFrom(*context, *installation);
    info(u"We are finished uninstalling; " + decimalText(static_cast<int64_t>(outcome.atRestart)) +
         u" deletions wait for the next system start, " + decimalText(static_cast<int64_t>(outcome.atLogon)) +
         u" for the next logon");
    if (!outcome.staying.empty()) {
        Text paths;
        for (const Text& path : outcome.staying) {
            log(u"Could neither delete nor defer " + path, Level::Warning, Text(LogGroup::Uninstall));
            paths += u"\r\n" + path;
        }
        system.showMessage(*context, uninstallFailedMessage(group, paths), Box::Ok | Box::IconError, Answer::Ok);
        return UninstallExitCode::Failed;
    }
    for (const Text& folder : outcome.keptFolders) {
        info(u"Leaves the folder " + folder + u": it holds files that are not the product's");
    }
    system.showMessage(*context, uninstalledMessage(group, outcome), Box::Ok | kIconInformation, Answer::Ok);
    return uninstallExitCode(outcome);
}

// Tells the user about a failure that escaped the steps; whatever this raises in turn
// passes to the caller.
void reportFailure(ClientUninstallSystem& system, const Failure& failure,
                   const std::shared_ptr<InstallerContext>& context, bool silent) {
    logFailure(failure, Text(u"Caught on toplevel"), Level::Error);
    const Text group = context ? context->groupName : Text();
    if (context) {
        system.showMessage(*context, uninstallFailedMessage(group, failure.text()), Box::Ok | Box::IconError,
                           Answer::Ok);
    } else if (!silent) {
        system.showPlain(client::productName(group) + u" could not be removed: " + failure.text(),
                         client::productName(group));
    }
}

// The paths of `entries` other than those of `own` (the uninstaller's own exe and its
// cleaner copy, which are no part of the installation).
std::vector<Text> pathsWithout(const std::vector<Text>& entries, std::initializer_list<std::optional<Text>> own) {
    std::vector<Text> paths;
    for (const Text& entry : entries) {
        const platform::FilePath path(entry.substr(1));
        const bool isOwn = std::any_of(own.begin(), own.end(), [&](const std::optional<Text>& o) {
            return o && platform::FilePath(o->substr(1)) == path;
        });
        if (!isOwn) paths.push_back(entry.substr(1));
    }
    return paths;
}

}  // namespace

UninstallLeftovers handOverClientLeftovers(Registry& registry, RegistryKey& user, TextView group,
                                           RemovalOutcome& removal, const std::optional<Text>& ownEntry,
                                           const std::function<std::optional<Text>(TextView)>& ownSpelling,
                                           const std::function<std::optional<LogonCleaner>()>& copyCleaner) {
    std::optional<Text> cleaner;
    std::optional<Text> cleanerEntry = ownEntry;
    if (!removal.notDeferred.empty()) {
        // The moved exe cleans only when it waits for the logon too: one that the system
        // deletes at its next start would be gone before the logon that needs it.
        const bool ownWaitsForLogon = ownEntry && std::find(removal.notDeferred.begin(), removal.notDeferred.end(),
                                                            *ownEntry) != removal.notDeferred.end();
        if (ownWaitsForLogon) cleaner = ownSpelling(ownEntry->substr(1));
        if (!cleaner) {
            if (const std::optional<LogonCleaner> copy = copyCleaner()) {
                cleaner = copy->spelling;
                cleanerEntry = u"f" + copy->path;
                removal.notDeferred.push_back(*cleanerEntry);
            }
        }
    }
    const LaterDeletions later = handOverToNextLogon(registry, user, group, removal, cleaner);
    UninstallLeftovers leftovers;
    leftovers.atRestart = pathsWithout(later.atRestart, {ownEntry}).size();
    leftovers.atLogon = pathsWithout(later.atLogon, {ownEntry, cleanerEntry}).size();
    leftovers.staying = pathsWithout(later.staying, {cleanerEntry});
    return leftovers;
}

std::optional<Text> collidingGroupSpelling(TextView group, const std::vector<Text>& registered) {
    const Text lower = toLowerCase(group);
    for (const Text& known : groupsWithOwnIds()) {
        if (known != group && toLowerCase(known) == lower) return known;
    }
    const Text product = toLowerCase(client::productName(group));
    const size_t stem = client::productName(u"").size();
    for (const Text& name : registered) {
        // Only the group's part counts: the vendor's part of a key may be spelled freely.
        if (toLowerCase(name) != product) continue;
        Text other = name.substr(stem);
        if (other != group) return other;
    }
    return std::nullopt;
}

std::vector<Text> foldersThatStay(const std::vector<Text>& pending,
                                  const std::function<std::vector<Text>(TextView folder)>& contents) {
    std::vector<platform::FilePath> files;
    std::vector<platform::FilePath> folders;
    std::vector<const Text*> folderEntries;
    for (const Text& entry : pending) {
        if (entry.empty()) continue;
        (entry[0] == u'd' ? folders : files).emplace_back(entry.substr(1));
        if (entry[0] == u'd') folderEntries.push_back(&entry);
    }
    // Whether a folder goes, worked out once per folder; a folder that is being worked
    // out (a loop of spellings) counts as staying.
    std::vector<std::optional<bool>> goes(folders.size());
    std::function<bool(size_t)> folderGoes = [&](size_t i) -> bool {
        if (goes[i]) return *goes[i];
        goes[i] = false;
        bool all = true;
        for (const Text& child : contents(folders[i].text())) {
            const platform::FilePath path(child);
            if (std::find(files.begin(), files.end(), path) != files.end()) continue;
            const auto folder = std::find(folders.begin(), folders.end(), path);
            if (folder != folders.end() && folderGoes(static_cast<size_t>(folder - folders.begin()))) continue;
            all = false;
            break;
        }
        goes[i] = all;
        return all;
    };
    std::vector<Text> staying;
    for (size_t i = 0; i < folders.size(); ++i) {
        if (!folderGoes(i)) staying.push_back(*folderEntries[i]);
    }
    return staying;
}

UninstallExitCode uninstallExitCode(const UninstallLeftovers& leftovers) {
    if (!leftovers.staying.empty()) return UninstallExitCode::Failed;
    if (!leftovers.keptFolders.empty()) return UninstallExitCode::RemovedFolderKept;
    if (leftovers.atRestart + leftovers.atLogon > 0) return UninstallExitCode::RemovedLater;
    return UninstallExitCode::Removed;
}

ClientGroup clientGroup(const LauncherSettingsFile& file) {
    switch (file.state) {
        case LauncherSettingsFile::State::Missing:
            return ClientGroup{Text(), Text()};
        case LauncherSettingsFile::State::Unreadable:
            return ClientGroup{std::nullopt, Text(u"the settings file cannot be read")};
        case LauncherSettingsFile::State::Read:
            break;
    }
    const std::optional<Text> group = client::groupLineOfLauncherSettings(file.text);
    if (!group) return ClientGroup{std::nullopt, Text(u"the settings file names no group")};
    if (!client::isGroupName(*group)) {
        return ClientGroup{std::nullopt,
                           u"the settings file names the group \"" + *group + u"\", which is not letters and digits"};
    }
    return ClientGroup{*group, Text()};
}

void addClientUninstallTexts(TextMap& texts, TextView language) {
    const ClientTexts* chosen = &kTexts[0];
    for (const ClientTexts& entry : kTexts) {
        if (language == entry.language) chosen = &entry;
    }
    // A further sentence follows the first one after a space, except in Chinese, whose
    // sentences are not separated.
    const Text separator = TextView(chosen->language) == u"zht" ? Text() : Text(u" ");
    const Text uninstalled = chosen->uninstalled;
    const std::pair<const char16_t*, Text> removed[] = {
        {kUninstalledKey, uninstalled},
        {kUninstalledAtRestartKey, uninstalled + separator + chosen->atRestart},
        {kUninstalledAtLogonKey, uninstalled + separator + chosen->atLogon},
        {kUninstalledAtRestartAndLogonKey, uninstalled + separator + chosen->atRestart + separator + chosen->atLogon},
    };
    for (const auto& [key, text] : removed) {
        texts[key] = text;
        texts[Text(key) + kFolderKeptSuffix] = text + separator + chosen->folderKept;
    }
    texts[kUninstallFailedKey] = chosen->failed;
    texts[kBadSettingsKey] = chosen->badSettings;
    texts[kNotInstallationKey] = chosen->notInstallation;
}

std::vector<Text> clientUninstallLanguages() {
    std::vector<Text> languages;
    for (const ClientTexts& entry : kTexts) languages.emplace_back(entry.language);
    return languages;
}

LocalizedText uninstalledMessage(TextView group, const UninstallLeftovers& outcome) {
    const char16_t* key = kUninstalledKey;
    if (outcome.atRestart > 0 && outcome.atLogon > 0) {
        key = kUninstalledAtRestartAndLogonKey;
    } else if (outcome.atRestart > 0) {
        key = kUninstalledAtRestartKey;
    } else if (outcome.atLogon > 0) {
        key = kUninstalledAtLogonKey;
    }
    if (outcome.keptFolders.empty()) return LocalizedText(key, {Text(group)});
    Text folders;
    for (const Text& folder : outcome.keptFolders) folders += (folders.empty() ? Text() : Text(u", ")) + folder;
    return LocalizedText(Text(key) + kFolderKeptSuffix, {Text(group), folders});
}

LocalizedText uninstallFailedMessage(TextView group, TextView failureText) {
    return LocalizedText(kUninstallFailedKey, {Text(group), Text(failureText)});
}

LocalizedText badSettingsMessage(TextView file) {
    return LocalizedText(kBadSettingsKey, {Text(file)});
}

LocalizedText notInstallationMessage(TextView group, TextView folder) {
    return LocalizedText(kNotInstallationKey, {Text(group), Text(folder)});
}

UninstallExitCode runClientUninstall(ClientUninstallSystem& system, bool silent) {
    std::shared_ptr<InstallerContext> context;
    // The outer catch is for failures of the report itself: the result stays Failed.
    try {
        try {
            return uninstall(system, context);
        } catch (...) {
            withCurrentFailure([&](const Failure& failure) { reportFailure(system, failure, context, silent); });
        }
    } catch (...) {
        try {
            log(Text(u"When reporting a failure on toplevel"), Level::Error, Text(LogGroup::Throwable));
        } catch (...) {
        }
    }
    return UninstallExitCode::Failed;
}

}  // namespace kelvane::app
