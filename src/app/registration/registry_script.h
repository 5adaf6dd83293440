// Registry scripts: the layouts of the client's own registrations (ActiveX control,
// browser plug-in, URL protocol) as token lists that walk a key tree from a root key.
// The installer never writes them; removeScript deletes what they describe.
//
//   ENTER name       open the child key `name` of the current key (may hold '\')
//   SET name data    a value of the current key ("" is the default value); values go
//                    with their key, so removal skips it
//   LEAVE            back to the parent key; the key left is deleted on removal
//   END              back to the parent key; kept (a shared container such as
//                    "Software\Classes")
#pragma once

#include <optional>
#include <vector>

#include "app/registration/registry.h"
#include "core/text.h"

namespace kelvane::app {

struct ScriptToken {
    enum class Kind { Enter, Set, Leave, End };
    Kind kind;
    Text name;                 // Enter, Set
    std::optional<Text> data;  // Set; absent where only the component's writer knows it

    bool operator==(const ScriptToken&) const = default;
};

using RegistryScript = std::vector<ScriptToken>;

// The ActiveX registration below "Software\Classes" for a group. controlPath is the
// control's file (absent for removal); withApplicationEntry adds "activex.DLL".
RegistryScript comScript(TextView group, const std::optional<Text>& controlPath, bool withApplicationEntry);
// The browser plug-in registration below "Software\MozillaPlugins".
RegistryScript pluginScript(TextView group, const std::optional<Text>& pluginPath);
// The URL protocol registration below "Software\Classes".
RegistryScript protocolScript(TextView group, const std::optional<Text>& command);

// Deletes every key that the script ENTERs and LEAVEs, deepest first, below root (open,
// owned by the caller). A key that cannot be opened is logged ("When opening " + name,
// group "regmisc") and nothing below it is deleted; a key that cannot be deleted (it
// still has foreign subkeys, or it is missing) is logged ("When deleting " + name).
// Registry failures never leave this function; a script whose LEAVE/END tokens do not
// balance its ENTERs raises AssertionFailure.
void removeScript(Registry& registry, const RegistryScript& script, RegistryKey& root);

}  // namespace kelvane::app
