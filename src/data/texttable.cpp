#include "data/texttable.h"

#include <utility>

#include "core/failure.h"
#include "core/log.h"
#include "data/buffer.h"
#include "data/installer_context.h"
#include "data/xml/xml_parser.h"
#include "support/strings.h"

namespace kelvane {

namespace {

const Text kUninstalledNotice = u"Previous version is uninstalled. This is a debug message always in English.";

// The key must match the table's spelling letter for letter, odd ones such as "EulaDescp"
// included; a mismatch shows up only at run time, as a missing translation.
LocalizedText make(const char* key, std::vector<std::optional<Text>> parameters = {}) {
    return LocalizedText(ascii(key), std::move(parameters));
}

// Serves textForm; format hands the optional parameters on unchanged instead.
Text parameterText(const std::optional<Text>& parameter) {
    return parameter.value_or(u"null");
}

// LANGIDs print as signed 16-bit numbers.
Text languageIdText(uint16_t id) {
    // The cast turns identifiers from 0x8000 up negative: 0x0409 prints 1033, 0x8409 prints
    // -31735.
    return decimalText(static_cast<int16_t>(id));
}
// A LANGID keeps the primary language in its low ten bits and the sublanguage in the six above:
// 0x0409 splits into primary 9 and sublanguage 1.
uint16_t primaryLanguage(uint16_t id) {
    return static_cast<uint16_t>(id & 0x3FF);
}
uint16_t subLanguage(uint16_t id) {
    return static_cast<uint16_t>(id >> 10);
}

TextTableSettings readSettings(LumoBuffer& table) {
    const int32_t length = table.readInt();
    // The block is its own buffer: bytes left over after the known fields are ignored,
    // and a field cannot run into the languages after it.
    LumoBuffer block = LumoBuffer::wrap(table.readBytes(length));
    TextTableSettings settings;
    settings.groupName = block.readLengthString();
    settings.launcherExe = block.readLengthString();
    // The action string is in the data only when this flag is set. Reading it in the other case
    // would take the default language's name for it and shift each later field.
    if (block.readBoolean()) {
        settings.afterInstallAction = block.readLengthString();
    }
    settings.defaultLanguage = block.readLengthString();
    settings.customIcons = block.readBoolean();
    settings.uninstallNotice = block.readBoolean();
    settings.koreanNotice = block.readBoolean();
    block.readStringMap(settings.installAttributes);
    return settings;
}

TextTableLanguage readLanguage(LumoBuffer& table) {
    TextTableLanguage language;
    language.name = table.readLengthString();
    language.licenceName = table.readLengthString();
    // A count of zero or less leaves the language without identifiers. chooseLanguage can then
    // never pick it, even when it is the default language.
    const int16_t count = table.readShort();
    for (int16_t i = 0; i < count; ++i) {
        language.languageIds.push_back(static_cast<uint16_t>(table.readShort()));
    }
    table.readStringMap(language.texts);
    return language;
}

// The name is what a language's licenceName refers to; the id is what the context stores and uses
// as the key of licenceTexts.
TextTableLicence readLicence(LumoBuffer& table) {
    TextTableLicence licence;
    licence.name = table.readLengthString();
    licence.id = table.readLengthString();
    licence.text = table.readLengthString();
    return licence;
}

}  // namespace

// --- LocalizedText ------------------------------------------------------------------

LocalizedText::LocalizedText(Text key, std::vector<std::optional<Text>> parameters)
    : key_(std::move(key)), parameters_(std::move(parameters)) {}

// A fixed text returns before the lookup, so it needs no table entry and a % in it is not treated
// as a parameter.
Text LocalizedText::format(const TextMap& texts) const {
    if (fixed_) {
        return key_;
    }
    const auto found = texts.find(key_);
    if (found == texts.end()) {
        log(u"Missing translation for " + key_, Level::Error);
        // The caller still gets a text to show: a missing EulaTitle for group "X" gives "EulaTitle
        // {X}".
        return textForm();
    }
    // The qualification is needed: inside this member, a plain format would find the member itself
    // and not the support function.
    return ::kelvane::format(found->second, parameters_);
}

// For program "a.exe" without a system text, couldNotExecuteProgram gives
// "CouldNotExecute_program_errormsg {a.exe,null}".
Text LocalizedText::textForm() const {
    if (parameters_.empty()) {
        return key_;
    }
    std::vector<Text> shown;
    for (const auto& parameter : parameters_) shown.push_back(parameterText(parameter));
    return key_ + u" {" + join(shown, u',') + u'}';
}

LocalizedText LocalizedText::alreadyInstalling(TextView groupName) {
    return make("AlreadyInstalling", {Text(groupName)});
}
LocalizedText LocalizedText::errorCreatingDirectory(TextView directory) {
    return make("ErrorCreatingDirectory", {Text(directory)});
}
LocalizedText LocalizedText::productName(TextView groupName) {
    return make("ProductName", {Text(groupName)});
}
LocalizedText LocalizedText::errorLocatingAppDataDirectory() {
    return make("ErrorLocatingAppDataDirectoy");
}
LocalizedText LocalizedText::errorLocatingProgramsDirectory() {
    return make("ErrorLocatingProgramsDirectory");
}
LocalizedText LocalizedText::installDialogCaption(TextView groupName) {
    return make("InstallDialogCaption", {Text(groupName)});
}
LocalizedText LocalizedText::installStandard(TextView groupName) {
    return make("InstallStandard", {Text(groupName)});
}
LocalizedText LocalizedText::errorWritingRegistry(TextView failureText) {
    return make("ErrorWritingRegistry", {Text(failureText)});
}
LocalizedText LocalizedText::errorDuringInstallation(TextView failureText) {
    return make("ErrorDuringInstallation", {Text(failureText)});
}
LocalizedText LocalizedText::eulaAcceptButton() {
    return make("EulaAcceptButton");
}
LocalizedText LocalizedText::eulaDescription() {
    return make("EulaDescp");
}
LocalizedText LocalizedText::eulaRejectButton() {
    return make("EulaRejectButton");
}
LocalizedText LocalizedText::eulaTitle(TextView groupName) {
    return make("EulaTitle", {Text(groupName)});
}
LocalizedText LocalizedText::startMenuLicense() {
    return make("StartMenuLicense");
}
LocalizedText LocalizedText::startMenuUninstall(TextView groupName) {
    return make("StartMenuUninstall", {Text(groupName)});
}
LocalizedText LocalizedText::reinstall(TextView groupName) {
    return make("Reinstall", {Text(groupName)});
}
// The order of the parameters is part of the table's contract: %1 is the program, %2 the system
// text. Swapping them here would garble the translations.
LocalizedText LocalizedText::couldNotExecuteProgram(TextView program, const std::optional<Text>& systemText) {
    return make("CouldNotExecute_program_errormsg", {Text(program), systemText});
}
LocalizedText LocalizedText::errorWritingFile(TextView file, TextView failureMessage) {
    return make("ErrorWritingFile", {Text(file), Text(failureMessage)});
}
// The whole sentence takes the place of the key, and fixed_ makes format return it as it stands.
// That is also why it is absent from allKeys.
LocalizedText LocalizedText::uninstalledNotice() {
    LocalizedText text(kUninstalledNotice);
    text.fixed_ = true;
    return text;
}

// Built on the first call and shared afterwards. The list is kept by hand, so a new maker that
// uses a table key needs its key added here in the same spelling.
const std::vector<Text>& LocalizedText::allKeys() {
    static const std::vector<Text> keys = {
        u"AlreadyInstalling",
        u"ErrorCreatingDirectory",
        u"ProductName",
        u"ErrorLocatingAppDataDirectoy",
        u"ErrorLocatingProgramsDirectory",
        u"InstallDialogCaption",
        u"InstallStandard",
        u"ErrorWritingRegistry",
        u"ErrorDuringInstallation",
        u"EulaAcceptButton",
        u"EulaDescp",
        u"EulaRejectButton",
        u"EulaTitle",
        u"StartMenuLicense",
        u"StartMenuUninstall",
        u"Reinstall",
        u"CouldNotExecute_program_errormsg",
        u"ErrorWritingFile",
    };
    return keys;
}

// --- Reading ------------------------------------------------------------------------

TextTable readTextTable(LumoBuffer& buffer) {
    TextTable table;
    table.settings = readSettings(buffer);

    // Here and in the lists below, nothing is reserved from the count. A corrupt large count
    // therefore ends in BufferUnderflow at the end of the data, not in a huge allocation; a
    // negative one reads no entries.
    const int32_t languages = buffer.readInt();
    for (int32_t i = 0; i < languages; ++i) {
        table.languages.push_back(readLanguage(buffer));
    }

    const int32_t licences = buffer.readInt();
    for (int32_t i = 0; i < licences; ++i) {
        table.licences.push_back(readLicence(buffer));
    }

    // Unlike the other strings, this one has no length in front: it runs up to its zero byte, and
    // the shortcut count follows directly.
    if (buffer.readBoolean()) {
        table.storageCheckConfig = buffer.readZeroTerminatedString();
    }

    const int32_t shortcuts = buffer.readInt();
    for (int32_t i = 0; i < shortcuts; ++i) {
        ShortcutNames names;
        names.programName = buffer.readLengthString();
        names.licenceName = buffer.readLengthString();
        names.uninstallName = buffer.readLengthString();
        table.shortcutNames.push_back(std::move(names));
    }

    const int32_t extras = buffer.readInt();
    for (int32_t i = 0; i < extras; ++i) {
        table.extraFileNames.push_back(buffer.readLengthString());
    }
    return table;
}

// --- Choosing -----------------------------------------------------------------------

int32_t matchLevel(uint16_t system, uint16_t candidate, bool isDefaultLanguage) {
    // For system 0x0409, candidate 0x0409 scores 3, 0x0009 scores 2, 0x0809 scores 1, and 0x0407
    // scores 0 or -1. Being the default language counts only when the primary languages differ.
    if (primaryLanguage(candidate) == primaryLanguage(system)) {
        if (subLanguage(candidate) == subLanguage(system)) {
            return 3;
        }
        return subLanguage(candidate) == 0 ? 2 : 1;
    }
    return isDefaultLanguage ? 0 : -1;
}

LanguageChoice chooseLanguage(const TextTable& table, uint16_t system) {
    // The starting level of -2 lies below the lowest score, so the first identifier is taken
    // whatever it scores. A table listing just 0x0409 for a non-default language still serves a
    // user with 0x0411, at level -1.
    LanguageChoice best;
    bool found = false;
    for (size_t i = 0; i < table.languages.size(); ++i) {
        const TextTableLanguage& language = table.languages[i];
        const bool isDefault = language.name == table.settings.defaultLanguage;
        for (const uint16_t id : language.languageIds) {
            const int32_t level = matchLevel(system, id, isDefault);
            // Strictly greater, so that among equal scores the earlier entry stays; with >= the
            // last one would win.
            if (level > best.level) {
                best = LanguageChoice{i, id, level};
                found = true;
            }
        }
    }
    if (!found) {
        throw FormatError(u"Found no language for language num " + languageIdText(system));
    }
    const TextTableLanguage& chosen = table.languages[best.languageIndex];
    log(u"System has language " + languageIdText(system) + u" (major: " + decimalText(primaryLanguage(system)) +
            u", minor: " + decimalText(subLanguage(system)) + u"). Best language match was " +
            languageIdText(best.languageId) + u" (major: " + decimalText(primaryLanguage(best.languageId)) +
            u", minor: " + decimalText(subLanguage(best.languageId)) + u") with internal name " + chosen.name +
            u" and eula internal name " + chosen.licenceName + u". Match level was " + decimalText(best.level) + u".",
        Level::Info);
    return best;
}

// There is no early exit, which is what lets a later licence of the same name win. The result
// points into table.licences and is valid only while that vector lives unchanged.
const TextTableLicence& chooseLicence(const TextTable& table, TextView licenceName) {
    const TextTableLicence* match = nullptr;
    for (const TextTableLicence& licence : table.licences) {
        if (licence.name == licenceName) {
            match = &licence;
        }
    }
    if (match == nullptr) {
        throw FormatError(u"No eula found");
    }
    return *match;
}

// --- Filling the context ------------------------------------------------------------

namespace {

std::shared_ptr<const XmlNode> parseStorageCheckConfig(const Text& document) {
    return parseXmlString(document);
}

std::optional<platform::FilePath> installDirectory(const Text& groupName, bool protectedMode, TextTableSystem& system) {
    if (protectedMode) {
        std::optional<Text> folder;
        try {
            folder = system.lowAppDataFolder();
        } catch (const IoFailure& failure) {
            throw RuntimeFailure(u"When getting install path: " + failure.text());
        }
        if (!folder) {
            throw RuntimeFailure(u"SHGetKnownFolder path returns null");
        }
        return platform::FilePath(*folder);
    }
    const std::optional<Text> folder = system.appDataFolder();
    if (!folder) {
        return std::nullopt;
    }
    // withName: the names are not parsed, so nothing in them can leave the folder.
    return platform::FilePath(*folder).withName(u"Quenbrook").withName(u"Quenbrook Streaming Services" + groupName);
}

}  // namespace

void loadTextTable(InstallerContext& context, LumoBuffer& buffer, bool protectedMode, bool silent,
                   TextTableSystem& system) {
    loadTextTable(context, readTextTable(buffer), protectedMode, silent, system);
}

void loadTextTable(InstallerContext& context, TextTable table, bool protectedMode, bool silent,
                   TextTableSystem& system) {
    context.silent = silent;

    TextTableSettings& settings = table.settings;
    context.groupName = settings.groupName;
    context.launcherExe = settings.launcherExe;
    context.afterInstallAction = settings.afterInstallAction;
    context.customIcons = settings.customIcons;
    context.uninstallNotice = settings.uninstallNotice;
    context.koreanNotice = settings.koreanNotice;
    context.installAttributes = settings.installAttributes;

    const LanguageChoice choice = chooseLanguage(table, system.userDefaultLanguage());
    TextTableLanguage& language = table.languages[choice.languageIndex];
    context.languageName = language.name;
    context.texts = language.texts;

    for (const TextTableLicence& licence : table.licences) {
        context.licenceTexts[licence.id] = licence.text;
    }
    const TextTableLicence& licence = chooseLicence(table, language.licenceName);
    EulaInfo& eula = context.licence;
    eula.id = licence.id;
    eula.text = licence.text;
    eula.title = LocalizedText::eulaTitle(settings.groupName).format(context.texts);
    eula.description = LocalizedText::eulaDescription().format(context.texts);
    eula.acceptLabel = LocalizedText::eulaAcceptButton().format(context.texts);
    eula.rejectLabel = LocalizedText::eulaRejectButton().format(context.texts);

    if (table.storageCheckConfig) {
        context.storageCheckConfig = parseStorageCheckConfig(*table.storageCheckConfig);
    }
    context.shortcutNames = std::move(table.shortcutNames);
    context.extraFileNames = std::move(table.extraFileNames);
    context.installDirectory = installDirectory(settings.groupName, protectedMode, system);
}

}  // namespace kelvane
