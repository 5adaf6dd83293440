// The Registry interface over the real registry (platform/registry_win.h). Failures are
// the platform's SystemError with the LSTATUS as code.
#pragma once

#include <windows.h>

#include "app/registration/registry.h"
#include "platform/registry_win.h"

namespace kelvane::app {

// The HKEY of a key that WinRegistry or a WinRegistryKey made (null for a key without a
// system value, such as a fake's).
inline HKEY handleOf(const RegistryKey& key) {
    return platform::keyOf(key.systemHandle());
}

// A predefined root such as HKEY_CURRENT_USER (never closed) or an opened key.
class WinRegistryKey : public RegistryKey {
public:
    explicit WinRegistryKey(HKEY root) : RegistryKey(platform::rootKeyHandle(root)) {}
    explicit WinRegistryKey(platform::KeyHandle owned) : RegistryKey(platform::systemHandle(std::move(owned))) {}
    HKEY handle() const { return handleOf(*this); }
};

class WinRegistry : public Registry {
public:
    std::unique_ptr<RegistryKey> openKey(RegistryKey* parent, TextView path, uint32_t access) override;
    std::unique_ptr<RegistryKey> openUnlessLink(RegistryKey& parent, TextView path, uint32_t access) override;
    std::unique_ptr<RegistryKey> createKey(RegistryKey& parent, TextView path, uint32_t access) override;
    std::vector<Text> valueNames(RegistryKey& key) override;
    std::vector<Text> subkeyNames(RegistryKey& key) override;
    StoredValue queryValue(RegistryKey& key, TextView name) override;
    void setString(RegistryKey& key, TextView name, TextView value) override;
    void setDword(RegistryKey& key, TextView name, uint32_t value) override;
    void deleteValue(RegistryKey& key, TextView name) override;
    void deleteKey(RegistryKey& parent, TextView name) override;
};

// The process-wide adapter (it has no state).
WinRegistry& systemRegistry();

}  // namespace kelvane::app
