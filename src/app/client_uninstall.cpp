#include "app/client_uninstall.h"

namespace kelvane::app {

namespace {

constexpr char16_t kUninstalledKey[] = u"ClientUninstalled";
constexpr char16_t kUninstalledAtRestartKey[] = u"ClientUninstalledAtRestart";
constexpr char16_t kUninstallFailedKey[] = u"ClientUninstallFailed";

// One language's texts. %1 is the group name, right after the product name as in the
// text table; %2 the failure's text.
struct ClientTexts {
    const char16_t* language;
    const char16_t* uninstalled;
    const char16_t* atRestart;  // the sentence added when some files wait for the restart
    const char16_t* failed;
};

// English first: the fallback.
constexpr ClientTexts kTexts[] = {
    {u"en", u"Quenbrook Streaming Services%1 has been removed from this computer.",
     u"A few files will be deleted when Windows restarts.", u"Quenbrook Streaming Services%1 could not be removed: %2"},
    {u"da", u"Quenbrook Streaming Services%1 er blevet fjernet fra denne computer.",
     u"Nogle få filer slettes, når Windows genstartes.", u"Quenbrook Streaming Services%1 kunne ikke fjernes: %2"},
    {u"de", u"Quenbrook Streaming Services%1 wurde von diesem Computer entfernt.",
     u"Einige Dateien werden beim nächsten Neustart von Windows gelöscht.",
     u"Quenbrook Streaming Services%1 konnte nicht entfernt werden: %2"},
    {u"es", u"Quenbrook Streaming Services%1 se ha quitado de este equipo.",
     u"Algunos archivos se eliminarán cuando se reinicie Windows.",
     u"No se pudo quitar Quenbrook Streaming Services%1: %2"},
    {u"ko", u"Quenbrook Streaming Services%1 제품이 이 컴퓨터에서 제거되었습니다.",
     u"일부 파일은 Windows를 다시 시작할 때 삭제됩니다.",
     u"Quenbrook Streaming Services%1 제품을 제거할 수 없습니다: %2"},
    {u"nb", u"Quenbrook Streaming Services%1 er fjernet fra denne datamaskinen.",
     u"Noen få filer slettes når Windows starter på nytt.", u"Quenbrook Streaming Services%1 kunne ikke fjernes: %2"},
    {u"nl", u"Quenbrook Streaming Services%1 is van deze computer verwijderd.",
     u"Enkele bestanden worden verwijderd wanneer Windows opnieuw wordt gestart.",
     u"Quenbrook Streaming Services%1 kon niet worden verwijderd: %2"},
    {u"pl", u"Quenbrook Streaming Services%1 został usunięty z tego komputera.",
     u"Kilka plików zostanie usuniętych po ponownym uruchomieniu systemu Windows.",
     u"Nie można usunąć Quenbrook Streaming Services%1: %2"},
    {u"pt", u"O Quenbrook Streaming Services%1 foi removido deste computador.",
     u"Alguns ficheiros serão eliminados quando o Windows for reiniciado.",
     u"Não foi possível remover o Quenbrook Streaming Services%1: %2"},
    {u"sl", u"Quenbrook Streaming Services%1 je bil odstranjen iz tega računalnika.",
     u"Nekaj datotek bo izbrisanih ob ponovnem zagonu sistema Windows.",
     u"Quenbrook Streaming Services%1 ni bilo mogoče odstraniti: %2"},
    {u"zht", u"已從這部電腦移除 Quenbrook Streaming Services%1。", u"部分檔案將在 Windows 重新啟動時刪除。",
     u"無法移除 Quenbrook Streaming Services%1：%2"},
};

}  // namespace

void addClientUninstallTexts(TextMap& texts, TextView language) {
    const ClientTexts* chosen = &kTexts[0];
    for (const ClientTexts& entry : kTexts) {
        if (language == entry.language) chosen = &entry;
    }
    // The sentence about the restart follows the first one after a space, except in
    // Chinese, whose sentences are not separated.
    const Text separator = TextView(chosen->language) == u"zht" ? Text() : Text(u" ");
    texts[kUninstalledKey] = chosen->uninstalled;
    texts[kUninstalledAtRestartKey] = Text(chosen->uninstalled) + separator + chosen->atRestart;
    texts[kUninstallFailedKey] = chosen->failed;
}

// The language codes in table order, which puts the fallback first.
std::vector<Text> clientUninstallLanguages() {
    std::vector<Text> languages;
    for (const ClientTexts& entry : kTexts) languages.emplace_back(entry.language);
    return languages;
}

LocalizedText uninstalledMessage(TextView group, bool deferred) {
    return LocalizedText(deferred ? kUninstalledAtRestartKey : kUninstalledKey, {Text(group)});
}

// Serves two callers: reportFailure passes the text of a failure, uninstall the list of paths that
// stayed. Both end up in %2.
LocalizedText uninstallFailedMessage(TextView group, TextView failureText) {
    return LocalizedText(kUninstallFailedKey, {Text(group), Text(failureText)});
}

}  // namespace kelvane::app
