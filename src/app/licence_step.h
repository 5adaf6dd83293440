// Which licence agreement applies and how it was accepted, and the reinstall question.
#pragma once

#include <optional>
#include <vector>

#include "app/ending.h"
#include "app/install_services.h"
#include "app/options.h"
#include "app/removal.h"
#include "core/text.h"
#include "data/installer_context.h"
#include "data/preaccepted_eula.h"
#include "data/xml/xml_node.h"

namespace kelvane::app {

// The licence that is installed and recorded.
struct LicenceDecision {
    Text id;
    Text method;
    Text text;  // RTF
};

// The command-line candidate (option "eulaaccepted", method "installerapplet" when the
// option "inv" is "applet", else "installercmdline"), then the browser-storage ones in
// their order; the first whose id is a key of licenceTexts decides. Logs the outcome
// (INFO, group "installer"); a silent run without a decision also logs "Installer is
// silent so we cannot show an eula; exists".
std::optional<LicenceDecision> findPreacceptedEula(const InstallerContext& context, const OptionsMap& options,
                                                   const std::vector<PreacceptedEula>& fromStorage);

// How the licence step ended.
struct LicenceOutcome {
    // How the run ends: ReinstallDeclined when the reinstall was not confirmed,
    // LicenceDeclined when the licence was declined; none to go on.
    std::optional<Ending> ending;
    // When it goes on: the removal of the previous installation, whose leftovers still
    // wait to be handed to the system (scheduleLeftovers, app/removal.h).
    RemovalOutcome removal;
};

// The reinstall question (when the previous installation's record can be read; silent
// answer Yes), the licence dialog when prompt is true, then the removal of the previous
// installation (app/removal.h: the stop of the running clients, the directory, the
// files, shortcuts and registrations). All log lines: INFO, group "uninst".
// With `journal` (the install sequence's), the previous installation is set aside into
// it instead of destroyed.
LicenceOutcome acceptLicenceAndUninstall(const InstallerContext& context, InstallServices& services, bool prompt,
                                         UndoJournal* journal = nullptr);

}  // namespace kelvane::app
