// Which licence agreement applies and how it was accepted; the reinstall question and
// the removal of the previous installation that come with it.
#pragma once

#include <optional>
#include <vector>

#include "app/install/ending.h"
#include "app/install/install_services.h"
#include "app/removal/removal.h"
#include "app/startup/options.h"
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

// The reinstall question, asked when the previous installation's record can be read
// (silent answer Yes): ReinstallDeclined unless the answer is Yes; none to go on (also
// when there is no record).
std::optional<Ending> askAboutReinstall(const InstallerContext& context, InstallServices& services);

// The licence dialog when prompt is true: LicenceDeclined when it is declined; none to
// go on. Logs whether it was shown and the answer (INFO, group "uninst").
std::optional<Ending> acceptLicence(const InstallerContext& context, InstallServices& services, bool prompt);

// The removal of the previous installation before the new one is written (app/removal/removal.h:
// the stop of the running clients, the directory, the files, shortcuts and
// registrations); its leftovers still wait to be handed to the system
// (scheduleLeftovers). With `journal` (the install sequence's), the previous
// installation is set aside into it instead of destroyed. Logs its end (INFO, group
// "uninst").
RemovalOutcome removeBeforeReinstall(const InstallerContext& context, InstallServices& services,
                                     UndoJournal* journal = nullptr);

}  // namespace kelvane::app
