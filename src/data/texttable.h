// The text table: the localized texts of every language, the licence agreements and
// the settings of one build, embedded in the installer as a binary resource.
//
// Layout (big-endian; a "string" is a 32-bit byte length followed by UTF-8 bytes; a
// boolean is one byte, non-zero = true; parts follow each other without padding):
//
//   settings   int32 H, then H bytes read as their own buffer (trailing bytes ignored):
//                string group, string launcher, bool hasAction [string action],
//                string defaultLanguage, bool customIcons, bool uninstallNotice,
//                bool koreanNotice, string map installAttributes
//   languages  int32 count, each: string name, string licenceName,
//                int16 K, K x uint16 LANGID, string map texts
//   licences   int32 count, each: string name, string id, int32 N, N bytes (UTF-8 RTF)
//   storage    bool present [UTF-8 XML bytes, then a zero byte]
//   shortcuts  int32 count, each: string program, string licence, string uninstall
//   extras     int32 count, each: string file name
//
// A "string map" is an int32 count followed by that many key and value strings; a later
// equal key replaces the earlier value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/text.h"

namespace kelvane {

class LumoBuffer;
struct InstallerContext;

using TextMap = std::map<Text, Text>;

// A text key with its parameters, made into the chosen language's text by format().
// Parameters are kept in their text form; an absent parameter prints "null".
class LocalizedText {
public:
    LocalizedText(Text key, std::vector<std::optional<Text>> parameters = {});

    const Text& key() const { return key_; }
    const std::vector<std::optional<Text>>& parameters() const { return parameters_; }

    // The text of the key in `texts` with the parameters substituted (%1, %2, ...; the
    // %-format of the support library). When `texts` has no such key: logs ERROR
    // "Missing translation for " + key and returns textForm().
    Text format(const TextMap& texts) const;
    // The key, or key + " {" + comma-separated parameters + "}" (for logs).
    Text textForm() const;

    // One maker per key, taking exactly the key's parameters.
    static LocalizedText alreadyInstalling(TextView groupName);
    static LocalizedText errorCreatingDirectory(TextView directory);
    static LocalizedText productName(TextView groupName);
    static LocalizedText errorLocatingAppDataDirectory();  // key ErrorLocatingAppDataDirectoy
    static LocalizedText errorLocatingProgramsDirectory();
    static LocalizedText installDialogCaption(TextView groupName);
    static LocalizedText installStandard(TextView groupName);
    static LocalizedText errorWritingRegistry(TextView failureText);
    static LocalizedText errorDuringInstallation(TextView failureText);
    static LocalizedText eulaAcceptButton();
    static LocalizedText eulaDescription();  // key EulaDescp
    static LocalizedText eulaRejectButton();
    static LocalizedText eulaTitle(TextView groupName);
    static LocalizedText startMenuLicense();
    static LocalizedText startMenuUninstall(TextView groupName);
    static LocalizedText reinstall(TextView groupName);
    // The failure's system text, absent when the system has none (printed "null").
    static LocalizedText couldNotExecuteProgram(TextView program, const std::optional<Text>& systemText);
    static LocalizedText errorWritingFile(TextView file, TextView failureMessage);
    // The fixed English notice after an uninstall: the same text in every language
    // (its key is not looked up in the table).
    static LocalizedText uninstalledNotice();

    // Every key of the table that the makers above use, in table order.
    static const std::vector<Text>& allKeys();

private:
    Text key_;
    std::vector<std::optional<Text>> parameters_;
    bool fixed_ = false;
};

// The licence agreement to show, with the dialog texts of the chosen language.
struct EulaInfo {
    Text id;
    Text text;  // RTF
    Text title;
    Text description;
    Text acceptLabel;
    Text rejectLabel;
    int32_t acceptButtonWidth = 40;  // dialog units
    int32_t rejectButtonWidth = 40;
};

// Start-menu names of one language variant; each may hold %1 for the group name.
struct ShortcutNames {
    Text programName;
    Text licenceName;
    Text uninstallName;
};

// --- The whole table, as read -------------------------------------------------------

struct TextTableSettings {
    Text groupName;
    Text launcherExe;
    std::optional<Text> afterInstallAction;
    Text defaultLanguage;
    bool customIcons = false;
    bool uninstallNotice = false;
    bool koreanNotice = false;
    TextMap installAttributes;
};

struct TextTableLanguage {
    Text name;
    Text licenceName;
    std::vector<uint16_t> languageIds;  // Windows LANGIDs
    TextMap texts;
};

struct TextTableLicence {
    Text name;
    Text id;
    Text text;
};

struct TextTable {
    TextTableSettings settings;
    std::vector<TextTableLanguage> languages;
    std::vector<TextTableLicence> licences;
    std::optional<Text> storageCheckConfig;  // the XML document's text, unparsed
    std::vector<ShortcutNames> shortcutNames;
    std::vector<Text> extraFileNames;
};

// Reads a whole text table from `buffer`, consuming it. Raises BufferUnderflow when the
// table is truncated or a length runs past the data. Nothing is checked beyond the
// layout.
TextTable readTextTable(LumoBuffer& buffer);

// --- Language and licence choice ----------------------------------------------------

// How well `candidate` fits the user's language `system` (both LANGIDs):
// 3 same primary and sublanguage; 2 same primary, candidate neutral (sublanguage 0);
// 1 same primary, other sublanguage; 0 other primary but `isDefaultLanguage`; else -1.
int32_t matchLevel(uint16_t system, uint16_t candidate, bool isDefaultLanguage);

struct LanguageChoice {
    size_t languageIndex = 0;  // into TextTable::languages
    uint16_t languageId = 0;   // the identifier that matched
    int32_t level = -2;
};

// The best language for `system`: the first candidate (table order, identifiers in
// order) with the highest level. Raises FormatError "Found no language for language
// num " + system when the table lists no identifier at all. Logs the choice (INFO).
LanguageChoice chooseLanguage(const TextTable& table, uint16_t system);

// The licence named `licenceName` (the last one when several match). Raises FormatError
// "No eula found" when none does.
const TextTableLicence& chooseLicence(const TextTable& table, TextView licenceName);

// --- Filling the installer context --------------------------------------------------

// What loadTextTable asks of the system. Its Win32 form is WinTextTableSystem
// (texttable_win.h); tests give fixed answers.
class TextTableSystem {
public:
    virtual ~TextTableSystem() = default;

    // The user's default language (GetUserDefaultLangID).
    virtual uint16_t userDefaultLanguage() = 0;
    // The roaming application-data folder (shellFolderPath of CSIDL_APPDATA); none when
    // it cannot be determined.
    virtual std::optional<Text> appDataFolder() = 0;
    // The LocalAppDataLow known folder, created when missing (knownFolderPath with
    // KF_FLAG_CREATE); none when the system lacks the call; raises an IoFailure
    // (SystemError) when the call fails.
    virtual std::optional<Text> lowAppDataFolder() = 0;
};

// Reads the table from `buffer` (consuming it), chooses the language and its licence
// and fills `context` (see InstallerContext). The installation directory is
// appData\Quenbrook\Quenbrook Streaming Services<group>, or in a protected-mode install
// the LocalAppDataLow folder itself. Raises BufferUnderflow for a malformed table,
// FormatError for no language or no licence, RuntimeFailure when the protected-mode
// folder is unavailable; the context is then partly filled and must not be used.
void loadTextTable(InstallerContext& context, LumoBuffer& buffer, bool protectedMode, bool silent,
                   TextTableSystem& system);
// The same for a table already read (for example one whose settings the caller
// adjusted: the client takes the group of its own installation).
void loadTextTable(InstallerContext& context, TextTable table, bool protectedMode, bool silent,
                   TextTableSystem& system);

}  // namespace kelvane
