// The one shared record of an installer run. The install sequence creates it empty,
// loadTextTable (data/texttable.h) fills it once, and every later step only reads it.
// The app engineer may add fields of the install sequence below the text-table part.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/text.h"
#include "data/texttable.h"
#include "platform/path.h"

namespace kelvane {

class XmlNode;

struct InstallerContext {
    // --- Filled by loadTextTable from the text table --------------------------------

    // Word handed to the client as " -afterinstall:" + value; absent when not set.
    std::optional<Text> afterInstallAction;
    // Licence id -> licence text (RTF), every licence of the table; a later licence with
    // an equal id replaces the earlier one.
    std::map<Text, Text> licenceTexts;
    // Per-user installation directory; absent when the folder cannot be determined.
    std::optional<platform::FilePath> installDirectory;
    // Where browser storage discovery looks; absent in builds without one.
    std::shared_ptr<const XmlNode> storageCheckConfig;
    // Further file names for the uninstaller's directory clean-up.
    std::vector<Text> extraFileNames;
    // The build channel: empty for the plain product, else a suffix such as "TEST".
    Text groupName;
    // Internal name of the chosen language ("en", "zht", ...).
    Text languageName;
    // File name of the client executable in the installation directory.
    Text launcherExe;
    // The chosen language's texts (text key -> text).
    TextMap texts;
    // Extra attributes of the installation record.
    std::map<Text, Text> installAttributes;
    // The chosen language's licence agreement.
    EulaInfo licence;
    // Start-menu names of every language (for the uninstaller).
    std::vector<ShortcutNames> shortcutNames;
    // Shortcuts and the uninstall entry use custom.ico / custom-error.ico.
    bool customIcons = false;
    // Show the Korean notice dialog after the client has been started.
    bool koreanNotice = false;
    // Show the notice after the previous installation has been removed.
    bool uninstallNotice = false;
    // No message box or dialog is shown.
    bool silent = false;
};

}  // namespace kelvane
