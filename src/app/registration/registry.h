// The registry operations that the product's registry layout needs, as an interface, so
// that the layout algorithms (installation record as a key, the registry scripts) are
// free of Win32. registry_win.h implements it over the platform layer; every failure is
// raised as the platform raises it (a SystemError for a failed registry call).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/text.h"
#include "platform/system_handle.h"

namespace kelvane::app {

// Access rights, with the values of the Win32 API.
namespace KeyAccess {
inline constexpr uint32_t QueryValue = 0x0001;
inline constexpr uint32_t SetValue = 0x0002;
inline constexpr uint32_t CreateSubKey = 0x0004;
inline constexpr uint32_t EnumerateSubKeys = 0x0008;
inline constexpr uint32_t Delete = 0x10000;
}  // namespace KeyAccess

inline constexpr uint32_t kStringValueType = 1;  // REG_SZ
inline constexpr uint32_t kDwordValueType = 4;   // REG_DWORD

// An open key as the Registry that opened it made it: the system's value of the key
// (on Windows the HKEY, registry_win.h), which only that Registry reads, closed when the
// key goes (a root key is never closed). A fake registry's keys hold no system value
// and carry their own state in a class of their own.
class RegistryKey {
public:
    RegistryKey() = default;
    explicit RegistryKey(platform::SystemHandle handle) : handle_(std::move(handle)) {}
    RegistryKey(RegistryKey&&) = default;
    RegistryKey& operator=(RegistryKey&&) = default;
    virtual ~RegistryKey() = default;

    const platform::SystemHandle& systemHandle() const { return handle_; }

private:
    platform::SystemHandle handle_;
};

struct StoredValue {
    uint32_t type = 0;  // REG_SZ, REG_DWORD, ...
    Text text;          // the text for REG_SZ, up to its first NUL; empty for other types
    // A REG_SZ whose first NUL is followed by more text: it holds more than `text`.
    bool textAfterNul = false;
    uint32_t number = 0;  // the number for REG_DWORD; 0 for other types
};

class Registry {
public:
    virtual ~Registry() = default;

    // Opens parent \ path. A parent that is not open (null) fails as a call on an
    // invalid handle does. Raises on failure; a missing key raises SystemError code 2.
    // A registry link (a key that leads to another, REG_OPTION_CREATE_LINK) on the way
    // is followed.
    virtual std::unique_ptr<RegistryKey> openKey(RegistryKey* parent, TextView path, uint32_t access) = 0;
    // The same, except that the key at path's last name is opened as itself: none when
    // it is a registry link, which is not followed (what is below it is another key's).
    // The keys above that name are opened as openKey opens them.
    virtual std::unique_ptr<RegistryKey> openUnlessLink(RegistryKey& parent, TextView path, uint32_t access) = 0;
    // Creates or opens parent \ path (every missing level is created).
    virtual std::unique_ptr<RegistryKey> createKey(RegistryKey& parent, TextView path, uint32_t access) = 0;
    // Value names and subkey names in enumeration order.
    virtual std::vector<Text> valueNames(RegistryKey& key) = 0;
    virtual std::vector<Text> subkeyNames(RegistryKey& key) = 0;
    // Reads a value with its type; raises when it does not exist.
    virtual StoredValue queryValue(RegistryKey& key, TextView name) = 0;
    // Writes a REG_SZ value (the empty name is the default value).
    virtual void setString(RegistryKey& key, TextView name, TextView value) = 0;
    // Writes a REG_DWORD value.
    virtual void setDword(RegistryKey& key, TextView name, uint32_t value) = 0;
    virtual void deleteValue(RegistryKey& key, TextView name) = 0;
    // Deletes the subkey `name` of parent; fails when it has subkeys of its own. A
    // registry link there is deleted itself, never the key it leads to.
    virtual void deleteKey(RegistryKey& parent, TextView name) = 0;
};

}  // namespace kelvane::app
