// Which licence agreement applies and how it was accepted, and the reinstall question.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/exit_code.h"
#include "app/options.h"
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

// What the licence step asks of the system.
struct LicenceStepServices {
    // The previous installation's record; none when there is none or it cannot be read
    // (the caller maps the read failures that count as "no record" to none).
    std::function<XmlNodePtr()> readPreviousRecord;
    // The localized message box (type, silent answer) → the button pressed.
    std::function<int32_t(const LocalizedText& message, uint32_t type, int32_t silentAnswer)> showMessage;
    // The licence dialog: true when accepted.
    std::function<bool(const EulaInfo& licence)> showLicence;
    // Stops the running clients of the group (politely, then by force).
    std::function<void()> stopRunningClient;
    // Removes the previous installation from `directory` (absent: unknown directory).
    std::function<void(const std::optional<platform::FilePath>& directory)> removePrevious;
};

// The reinstall question (when a record exists; silent answer Yes), the licence dialog
// when prompt is true, then the stop of the running client and the removal of the
// previous installation. Returns none to go on, ReinstallDeclined (201) when the
// reinstall was not confirmed, LicenceDeclined (200) when the licence was declined. All
// log lines: INFO, group "uninst".
std::optional<ExitCode> acceptLicenceAndUninstall(const InstallerContext& context, const LicenceStepServices& services,
                                                  bool prompt);

}  // namespace kelvane::app
