// The installation record and every other XML element kept as a registry key:
//
//   attribute name=value    string value `name` (REG_SZ)
//   child i named c         subkey "ii c": i in decimal, at least two digits, a space,
//                           the child's name ("00 c", "01 d", ..., "10 e")
//
// Values and subkeys of any other form are foreign: reading ignores them and writing
// leaves them alone.
#pragma once

#include <memory>
#include <optional>

#include "app/registration/registry.h"
#include "core/text.h"
#include "data/xml/xml_node.h"
#include "platform/path.h"

namespace kelvane::app {

// A value name of the attribute form: a valid XML name.
bool isAttributeValueName(TextView name);
// A subkey name of the child form: a space at index 2 or later, before the first space a
// non-negative decimal number of at least two digits, after it a valid XML name.
bool isChildKeyName(TextView name);
// The subkey name of the child at `position` named `name`.
Text childKeyName(size_t position, TextView name);

// Makes the key hold the element: stale attribute-form values and stale child-form
// subkeys are deleted, attributes are written, children are written into their subkeys
// (created with query, set, create-subkey and enumerate access). Registry failures are
// raised; the key may then hold part of the element.
void writeElementToKey(Registry& registry, RegistryKey& key, const XmlNode& element);

// Reads the element named `name` from the key. Children come in ascending order of
// their numbers. A value that is not REG_SZ raises FormatError "A registry entry did not
// have string type" (foreign value names included); registry failures are raised. A
// value with text after a NUL is logged (WARNING) and its attribute left out.
XmlNodePtr readElementFromKey(Registry& registry, TextView name, RegistryKey& key);

// Deletes the subkey `name` of parent with its child-form subkeys, deepest first; a name
// of another form is left alone, and a registry link is deleted itself, never followed.
// Raises when the key cannot be opened or deleted (for
// example because foreign subkeys remain).
void deleteChildKeyTree(Registry& registry, RegistryKey& parent, TextView name);

// Deletes parent \ path with everything below it. A registry link at the path or below
// it is deleted itself (logged), never followed. Failures are raised.
void deleteKeyTree(Registry& registry, RegistryKey& parent, TextView path);

// root \ productKeyPath(group) \ "Demo Version": write (created with access 15) and read
// (opened with access 9; a missing key raises SystemError code 2, which callers take
// as "no previous installation").
void writeInstallRecord(Registry& registry, RegistryKey& root, TextView group, const XmlNode& element);
XmlNodePtr readInstallRecord(Registry& registry, RegistryKey& root, TextView group);
// The record's attribute that names the folder of a protected-mode installation's
// uninstaller (the client's copy outside LocalAppDataLow).
inline constexpr char16_t kUninstallerDirAttribute[] = u"UninstallerDir";

// The previous installation's record, or none when there is none or it cannot be read
// (an I/O or data failure while reading it).
XmlNodePtr readPreviousRecord(Registry& registry, RegistryKey& root, TextView group);
// The directory that installation used: the record's InstallDir unless it is absent,
// empty or not an absolute folder below a drive or share root (that case is logged),
// else `fallback`.
std::optional<platform::FilePath> previousDirectory(const XmlNodePtr& record,
                                                    const std::optional<platform::FilePath>& fallback);

}  // namespace kelvane::app
