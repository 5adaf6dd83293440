// The registry. Every call that fails with a non-zero LSTATUS raises SystemError whose
// code is that LSTATUS (a missing key or value: code 2). Keys are owned by KeyHandle
// and closed once.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/handle_win.h"
#include "platform/registry_value.h"

namespace kelvane::platform {

struct KeyHandleTraits {
    using Type = HKEY;
    static Type invalid() { return nullptr; }
    static bool valid(Type h) { return h != nullptr; }
    static bool close(Type h) {
        LSTATUS status = RegCloseKey(h);
        if (status != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(status));
        return status == ERROR_SUCCESS;
    }
};

// An open registry key (never a predefined root such as HKEY_CURRENT_USER: pass those
// as plain HKEY).
using KeyHandle = UniqueHandle<KeyHandleTraits>;

// The key as portable code holds it (system_handle.h), closed with RegCloseKey and the
// thread's last error kept; an empty owner gives an empty handle.
inline SystemHandle systemHandle(KeyHandle key) {
    if (!key) return {};
    return SystemHandle(key.release(), [](void* value) {
        LastErrorKeeper keep;
        RegCloseKey(static_cast<HKEY>(value));
    });
}
// A predefined root (HKEY_CURRENT_USER, ...) as portable code holds it: never closed.
inline SystemHandle rootKeyHandle(HKEY root) {
    return SystemHandle(root, [](void*) {});
}
// The key that systemHandle or rootKeyHandle made; null from an empty handle.
inline HKEY keyOf(const SystemHandle& handle) {
    return static_cast<HKEY>(handle.get());
}

// RegOpenKeyExW(parent, path, 0, access).
KeyHandle openKey(HKEY parent, TextView path, REGSAM access);
// RegCreateKeyExW: the key, created or opened.
KeyHandle createKey(HKEY parent, TextView path, DWORD options, REGSAM access);
// The subkey at index, none after the last (ERROR_NO_MORE_ITEMS).
std::optional<Text> subkeyName(HKEY key, DWORD index);
// The value name at index, none after the last. The name buffer grows 15, 63, 255, ...
// characters; more than 10 retries raise SystemError 234.
std::optional<Text> valueName(HKEY key, DWORD index);
// The value's bytes, exactly as many as stored; `type` receives the REG_ type. The
// empty name is the key's default value.
std::vector<uint8_t> queryValue(HKEY key, TextView name, uint32_t* type = nullptr);
RegistryValue readValue(HKEY key, TextView name);
// Stores the value's type and bytes exactly as given: text without its terminating NUL
// stays so.
void setValue(HKEY key, TextView name, const RegistryValue& value);
// The key must have no subkeys.
void deleteKey(HKEY parent, TextView path);

// Registry links: a key made with REG_OPTION_CREATE_LINK whose "SymbolicLinkValue"
// (REG_LINK) names another key; every other call here follows it to that key.
//
// parent \ path opened as the key itself: a link at its last name is opened, not
// followed (the keys above it are opened as openKey opens them). Through ntdll's
// NtOpenKey with OBJ_OPENLINK, which every Windows from 2000 on has (RegOpenKeyExW
// takes REG_OPTION_OPEN_LINK only from XP on), looked up when first needed. Raises as
// openKey (a missing key: code 2).
KeyHandle openKeyItself(HKEY parent, TextView path, REGSAM access);
// True when the key, opened as itself, is a link: it holds "SymbolicLinkValue" of
// type REG_LINK (a plain key that merely holds such a value counts too).
bool isLinkKey(HKEY key);
// True when parent \ path is a link; false when it is a plain key or not there.
bool isLinkKey(HKEY parent, TextView path);
// Deletes parent \ path itself: a link at its last name is deleted, never the key it
// leads to; a plain key must have no subkeys. Raises as deleteKey.
void deleteKeyItself(HKEY parent, TextView path);
void deleteValue(HKEY key, TextView name);
// Closes the key now. A failure of RegCloseKey is logged ("When closing registry key",
// WARNING, group "throwable"), never raised.
void closeKey(KeyHandle& key);

// The value's text (REG_SZ or REG_EXPAND_SZ, the latter expanded with
// expandEnvironment). Another type raises AssertionFailure, logged "Assertion failed".
Text valueText(const RegistryValue& value);

}  // namespace kelvane::platform
