#include "app/install/licence_step.h"

#include "app/registration/install_record.h"
#include "app/registration/names.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "data/texttable.h"
#include "ui/message_box_codes.h"

namespace kelvane::app {

namespace {

template <typename Items, typename TextOf>
Text listText(const Items& items, TextOf textOf) {
    Text out = u"{";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += u",";
        out += textOf(item);
        first = false;
    }
    return out + u"}";
}

}  // namespace

std::optional<LicenceDecision> findPreacceptedEula(const InstallerContext& context, const OptionsMap& options,
                                                   const std::vector<PreacceptedEula>& fromStorage) {
    std::vector<PreacceptedEula> candidates;
    if (auto accepted = options.find(u"eulaaccepted"); accepted != options.end()) {
        auto inv = options.find(u"inv");
        bool applet = inv != options.end() && inv->second == u"applet";
        candidates.push_back({accepted->second, applet ? EulaMethod::Applet : EulaMethod::CommandLine});
    }
    candidates.insert(candidates.end(), fromStorage.begin(), fromStorage.end());

    std::optional<LicenceDecision> decision;
    for (const PreacceptedEula& candidate : candidates) {
        auto text = context.licenceTexts.find(candidate.id);
        if (text != context.licenceTexts.end()) {
            decision = LicenceDecision{candidate.id, candidate.method, text->second};
            break;
        }
    }
    const Text list = listText(candidates, [](const PreacceptedEula& c) { return c.text(); });
    if (decision) {
        log(u"We DID have a preaccepted eula we could use. Preaccepted eulas are " + list +
                u" and we preaccepted eula " + context.licence.id,
            Level::Info, LogGroup::Installer);
    } else {
        log(u"We did NOT have a preaccepted eula we could use. Preaccpeted eulas are " + list +
                u" and we will require user to select an eula in " +
                listText(context.licenceTexts, [](const auto& entry) { return entry.first; }),
            Level::Info, LogGroup::Installer);
        if (context.silent) {
            log(Text(u"Installer is silent so we cannot show an eula; exists"), Level::Info, LogGroup::Installer);
        }
    }
    return decision;
}

std::optional<Ending> askAboutReinstall(const InstallerContext& context, InstallServices& services) {
    namespace Answer = ui::MessageBoxResult;
    if (!readPreviousRecord(services.registry(), services.userRoot(), context.groupName)) return std::nullopt;
    if (services.showMessage(context, LocalizedText::reinstall(context.groupName), ui::MessageBoxType::YesNoCancel,
                             Answer::Yes) != Answer::Yes) {
        return Ending::ReinstallDeclined;
    }
    return std::nullopt;
}

std::optional<Ending> acceptLicence(const InstallerContext& context, InstallServices& services, bool prompt) {
    if (!prompt) {
        log(Text(u"We do not prompt for an eula"), Level::Info, LogGroup::Uninstall);
        return std::nullopt;
    }
    log(u"Shows eula " + context.licence.id, Level::Info, LogGroup::Uninstall);
    if (!services.showLicence(context.licence)) {
        log(Text(u"Eula was rejected"), Level::Info, LogGroup::Uninstall);
        return Ending::LicenceDeclined;
    }
    log(Text(u"Eula was accepted"), Level::Info, LogGroup::Uninstall);
    return std::nullopt;
}

RemovalOutcome removeBeforeReinstall(const InstallerContext& context, InstallServices& services, UndoJournal* journal) {
    RemovalOutcome outcome = runRemoval(services, context, RemovalPurpose::Reinstall, journal);
    log(Text(u"We are finished uninstalling old version"), Level::Info, LogGroup::Uninstall);
    return outcome;
}

}  // namespace kelvane::app
