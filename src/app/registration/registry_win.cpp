/*
 * Carries out the Registry calls on the system's registry: each key is turned into its HKEY with
 * handleOf and passed to the platform functions. Opened and created handles go into a
 * WinRegistryKey that the caller owns. Nothing is caught here, so a failure of a platform call
 * reaches the caller, such as removeScript, which logs it.
 */
#include "app/registration/registry_win.h"

#include "platform/registry_value.h"

namespace kelvane::app {

std::unique_ptr<RegistryKey> WinRegistry::openKey(RegistryKey* parent, TextView path, uint32_t access) {
    // A parent that is not open is passed on as a null handle: the system then fails
    // the call as it does for any invalid handle.
    HKEY parentHandle = parent == nullptr ? nullptr : handleOf(*parent);
    return std::make_unique<WinRegistryKey>(platform::openKey(parentHandle, path, access));
}

std::unique_ptr<RegistryKey> WinRegistry::openUnlessLink(RegistryKey& parent, TextView path, uint32_t access) {
    // The key is opened first and tested through its handle, so the key returned is the very one
    // tested. For a link the handle is closed on return.
    platform::KeyHandle key = platform::openKeyItself(handleOf(parent), path, access | KEY_QUERY_VALUE);
    if (platform::isLinkKey(key.get())) return nullptr;
    return std::make_unique<WinRegistryKey>(std::move(key));
}

std::unique_ptr<RegistryKey> WinRegistry::createKey(RegistryKey& parent, TextView path, uint32_t access) {
    return std::make_unique<WinRegistryKey>(platform::createKey(handleOf(parent), path, 0, access));
}

std::vector<Text> WinRegistry::valueNames(RegistryKey& key) {
    std::vector<Text> names;
    // With three values the calls use 0, 1, 2 and end at 3. The names are collected before the
    // caller sees them, since deleting during an enumeration shifts the indexes.
    for (DWORD i = 0;; ++i) {
        std::optional<Text> name = platform::valueName(handleOf(key), i);
        if (!name) return names;
        names.push_back(std::move(*name));
    }
}

std::vector<Text> WinRegistry::subkeyNames(RegistryKey& key) {
    std::vector<Text> names;
    for (DWORD i = 0;; ++i) {
        std::optional<Text> name = platform::subkeyName(handleOf(key), i);
        if (!name) return names;
        names.push_back(std::move(*name));
    }
}

StoredValue WinRegistry::queryValue(RegistryKey& key, TextView name) {
    platform::RegistryValue value = platform::readValue(handleOf(key), name);
    StoredValue stored;
    // The type is kept for every value; text and number keep their defaults for other types and
    // for a REG_DWORD that is not four bytes long.
    stored.type = value.type;
    if (value.type == REG_SZ) {
        stored.text = platform::storedValueText(value);
        stored.textAfterNul = platform::hasTextAfterNul(value);
    } else if (value.type == REG_DWORD && value.bytes.size() == 4) {
        // The lowest byte comes first: 01 02 00 00 gives 0x0201, which is 513.
        stored.number = static_cast<uint32_t>(value.bytes[0]) | (static_cast<uint32_t>(value.bytes[1]) << 8) |
                        (static_cast<uint32_t>(value.bytes[2]) << 16) | (static_cast<uint32_t>(value.bytes[3]) << 24);
    }
    return stored;
}

void WinRegistry::setString(RegistryKey& key, TextView name, TextView value) {
    platform::setValue(handleOf(key), name, platform::stringValue(value));
}

void WinRegistry::setDword(RegistryKey& key, TextView name, uint32_t value) {
    platform::setValue(handleOf(key), name, platform::dwordValue(value));
}

void WinRegistry::deleteValue(RegistryKey& key, TextView name) {
    platform::deleteValue(handleOf(key), name);
}

void WinRegistry::deleteKey(RegistryKey& parent, TextView name) {
    platform::deleteKeyItself(handleOf(parent), name);
}

WinRegistry& systemRegistry() {
    // Never deleted, so it can still be used while static objects are destroyed at exit.
    static WinRegistry* registry = new WinRegistry();
    return *registry;
}

}  // namespace kelvane::app
