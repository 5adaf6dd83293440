#include "app/install/install_contents.h"

#include "app/registration/names.h"
#include "data/package.h"
#include "support/strings.h"

namespace kelvane::app {

LumoBuffer generatedPackage(const LicenceDecision& decision, TextView groupName) {
    LumoBuffer package;
    writePackageEntry(client::kEulaFileName, package, toBytes(decision.text), -1);
    if (!groupName.empty()) {
        writePackageEntry(client::kLauncherSettingsFileName, package, toBytes(client::launcherSettingsText(groupName)),
                          -1);
    }
    return package;
}

XmlNodePtr installationRecord(const InstallerContext& context, const LicenceDecision& decision,
                              const platform::FilePath& installDirectory) {
    auto record = std::make_shared<XmlNode>(Text(u"e"));
    for (const auto& [name, value] : context.installAttributes) record->setAttribute(name, value);
    record->setAttribute(u"EulaAccepted", u"true");
    record->setAttribute(u"EulaId", decision.id);
    record->setAttribute(u"EulaMethod", decision.method);
    record->setAttribute(u"InstallDir", installDirectory.text());
    record->setAttribute(u"Language", context.languageName);
    record->setAttribute(u"LauncherExe", context.launcherExe);
    return record;
}

Text clientCommandLine(TextView launcherPath, bool installOnly, const std::optional<Text>& afterInstallAction) {
    Text line = quoteArgument(launcherPath) + client::kInvokedByInstaller;
    if (installOnly) line += Text(client::kLauncherWait) + client::kInstallOnly;
    if (afterInstallAction) line += client::kAfterInstall + *afterInstallAction;
    return line;
}

}  // namespace kelvane::app
