#include "platform/registry_win.h"

#include "core/log.h"
#include "core/log_groups.h"
#include "platform/errors_win.h"
#include "platform/optional_win.h"
#include "platform/system_win.h"
#include "platform/wide_win.h"

namespace kelvane::platform {
namespace {

void check(LSTATUS status) {
    if (status != ERROR_SUCCESS) throwSystemError(static_cast<int32_t>(status));
}

}  // namespace

KeyHandle openKey(HKEY parent, TextView path, REGSAM access) {
    HKEY key = nullptr;
    check(RegOpenKeyExW(parent, wide(path).c_str(), 0, access, &key));
    return KeyHandle(key);
}

KeyHandle createKey(HKEY parent, TextView path, DWORD options, REGSAM access) {
    HKEY key = nullptr;
    check(RegCreateKeyExW(parent, wide(path).c_str(), 0, nullptr, options, access, nullptr, &key, nullptr));
    return KeyHandle(key);
}

std::optional<Text> subkeyName(HKEY key, DWORD index) {
    wchar_t name[257] = {};
    DWORD length = 256;
    LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return std::nullopt;
    check(status);
    return fromWide(name, length);
}

std::optional<Text> valueName(HKEY key, DWORD index) {
    DWORD room = 15;
    for (int attempt = 0; attempt <= 10; ++attempt) {
        std::wstring buffer(room + 1, L'\0');
        DWORD length = room + 1;
        LSTATUS status = RegEnumValueW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return std::nullopt;
        if (status == ERROR_MORE_DATA) {
            room = 4 * room + 3;
            continue;
        }
        check(status);
        return fromWide(buffer.data(), length);
    }
    throwSystemError(ERROR_MORE_DATA);
}

std::vector<uint8_t> queryValue(HKEY key, TextView name, uint32_t* type) {
    std::wstring valueName = wide(name);
    DWORD count = 32;
    for (int attempt = 0; attempt <= 10; ++attempt) {
        // Four spare bytes: room for the terminating NUL that a writer may have left out.
        DWORD size = count + 4;
        std::vector<uint8_t> buffer(size);
        DWORD reported = size;
        DWORD valueType = 0;
        LSTATUS status = RegQueryValueExW(key, valueName.c_str(), nullptr, &valueType, buffer.data(), &reported);
        if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && reported >= size)) {
            count = reported;
            continue;
        }
        check(status);
        buffer.resize(reported);
        if (type != nullptr) *type = valueType;
        return buffer;
    }
    // The value kept growing between calls.
    throwSystemError(ERROR_MORE_DATA);
}

RegistryValue readValue(HKEY key, TextView name) {
    RegistryValue value;
    value.bytes = queryValue(key, name, &value.type);
    return value;
}

void setValue(HKEY key, TextView name, const RegistryValue& value) {
    const DWORD size = static_cast<DWORD>(value.bytes.size());
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ) {
        check(RegSetValueExW(key, wide(name).c_str(), 0, value.type, value.bytes.data(), size));
        return;
    }
    // For text whose last character is not a NUL, the system looks at the character after
    // the given bytes and, when that is a NUL, stores it too ("the caller forgot to count
    // it"). It reads past the data to do so: give it a character there that is no NUL.
    std::vector<uint8_t> padded(value.bytes);
    padded.push_back(0xFF);
    padded.push_back(0xFF);
    check(RegSetValueExW(key, wide(name).c_str(), 0, value.type, padded.data(), size));
}

void deleteKey(HKEY parent, TextView path) {
    check(RegDeleteKeyW(parent, wide(path).c_str()));
}

namespace {

// What NtOpenKey and NtDeleteKey take and give (winternl.h's, which MinGW's headers
// declare only in part).
using NtStatus = LONG;
struct NtName {
    USHORT length;  // bytes
    USHORT room;    // bytes
    PWSTR buffer;
};
struct NtObjectAttributes {
    ULONG length;
    HANDLE root;
    NtName* name;
    ULONG attributes;
    void* securityDescriptor;
    void* securityQualityOfService;
};
constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kObjOpenLink = 0x100;
constexpr NtStatus kNameNotFound = static_cast<NtStatus>(0xC0000034);
constexpr NtStatus kPathNotFound = static_cast<NtStatus>(0xC000003A);
constexpr DWORD kRegLink = 6;  // REG_LINK
using NtOpenKeyFunction = NtStatus(WINAPI*)(HANDLE*, ACCESS_MASK, NtObjectAttributes*);
using NtDeleteKeyFunction = NtStatus(WINAPI*)(HANDLE);
using NtStatusToErrorFunction = ULONG(WINAPI*)(NtStatus);

[[noreturn]] void throwStatus(NtStatus status, TextView subject) {
    if (status == kNameNotFound || status == kPathNotFound) throwSystemError(ERROR_FILE_NOT_FOUND, Text(subject));
    const auto toError = findOptionalFunction<NtStatusToErrorFunction>(u"ntdll.dll", "RtlNtStatusToDosError");
    const ULONG error = toError != nullptr ? toError(status) : ERROR_ACCESS_DENIED;
    throwSystemError(static_cast<int32_t>(error), Text(subject));
}

// A predefined root (HKEY_CURRENT_USER, ...) is a value the registry functions map to a
// key; the native calls need that key.
bool isPredefined(HKEY key) {
    return (reinterpret_cast<uintptr_t>(key) & 0x80000000u) != 0;
}

}  // namespace

KeyHandle openKeyItself(HKEY parent, TextView path, REGSAM access) {
    // The keys above the last name are opened as openKey opens them.
    KeyHandle container;
    const size_t cut = path.rfind(u'\\');
    const TextView name = cut == TextView::npos ? path : path.substr(cut + 1);
    if (cut != TextView::npos) {
        container = openKey(parent, path.substr(0, cut), KEY_QUERY_VALUE);
        parent = container.get();
    } else if (isPredefined(parent)) {
        container = openKey(parent, Text(), KEY_QUERY_VALUE);
        parent = container.get();
    }
    if (name.empty()) throwSystemError(ERROR_INVALID_PARAMETER, Text(path));
    const auto ntOpenKey = findOptionalFunction<NtOpenKeyFunction>(u"ntdll.dll", "NtOpenKey");
    if (ntOpenKey == nullptr) throwLastSystemError(path);
    std::wstring text = wide(name);
    const auto bytes = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    NtName ntName{bytes, bytes, text.data()};
    NtObjectAttributes attributes{sizeof(NtObjectAttributes),         parent,  &ntName,
                                  kObjCaseInsensitive | kObjOpenLink, nullptr, nullptr};
    HANDLE key = nullptr;
    const NtStatus status = ntOpenKey(&key, access, &attributes);
    if (status < 0) throwStatus(status, path);
    return KeyHandle(static_cast<HKEY>(key));
}

bool isLinkKey(HKEY key) {
    DWORD type = 0;
    DWORD size = 0;
    const LSTATUS status = RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, &size);
    return (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) && type == kRegLink;
}

bool isLinkKey(HKEY parent, TextView path) {
    try {
        const KeyHandle key = openKeyItself(parent, path, KEY_QUERY_VALUE);
        return isLinkKey(key.get());
    } catch (const IoFailure&) {
        return false;
    }
}

void deleteKeyItself(HKEY parent, TextView path) {
    const KeyHandle key = openKeyItself(parent, path, DELETE);
    const auto ntDeleteKey = findOptionalFunction<NtDeleteKeyFunction>(u"ntdll.dll", "NtDeleteKey");
    if (ntDeleteKey == nullptr) throwLastSystemError(path);
    const NtStatus status = ntDeleteKey(key.get());
    if (status < 0) throwStatus(status, path);
}

void deleteValue(HKEY key, TextView name) {
    check(RegDeleteValueW(key, wide(name).c_str()));
}

void closeKey(KeyHandle& key) {
    try {
        if (!key.tryClose()) throwLastSystemError();
    } catch (const IoFailure& failure) {
        log(LogMessage(failure), Text(u"When closing registry key"), Level::Warning, LogGroup::Throwable);
    }
}

Text valueText(const RegistryValue& value) {
    Text text = storedValueText(value);
    if (value.type == kRegExpandSz) return expandEnvironment(text);
    return text;
}

}  // namespace kelvane::platform
