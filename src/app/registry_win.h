// The Registry interface over the real registry (platform/registry_win.h). Failures are
// the platform's SystemError with the LSTATUS as code.
#pragma once

#include <windows.h>

#include "app/registry.h"
#include "platform/registry_win.h"

namespace kelvane::app {

// A predefined root such as HKEY_CURRENT_USER (never closed) or an opened key.
class WinRegistryKey : public RegistryKey {
public:
    explicit WinRegistryKey(HKEY root) : root_(root) {}
    explicit WinRegistryKey(platform::KeyHandle owned) : root_(nullptr), owned_(std::move(owned)) {}
    HKEY handle() const { return owned_ ? owned_.get() : root_; }

private:
    HKEY root_;
    platform::KeyHandle owned_;
};

class WinRegistry : public Registry {
public:
    std::unique_ptr<RegistryKey> openKey(RegistryKey* parent, TextView path, uint32_t access) override;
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
