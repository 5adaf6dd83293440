// Registry links for the tests under Wine: a key made with REG_OPTION_CREATE_LINK that
// leads to another key below HKEY_CURRENT_USER, as a program of the user can make one.
#pragma once

#include <windows.h>

#include <sddl.h>

#include <string>

namespace kelvane::testing {

// The native name of HKEY_CURRENT_USER \ path ("\Registry\User\<SID>\path").
inline std::wstring currentUserNativeName(const std::wstring& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (!read) return {};
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return {};
    std::wstring name = L"\\Registry\\User\\" + std::wstring(sid) + L"\\" + path;
    LocalFree(sid);
    return name;
}

// A link at HKEY_CURRENT_USER \ path (its parents are made) that leads to
// HKEY_CURRENT_USER \ target; true when made.
inline bool makeRegistryLink(const std::wstring& path, const std::wstring& target) {
    HKEY link = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
                        KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::wstring name = currentUserNativeName(target);
    const LSTATUS set =
        RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(name.data()),
                       static_cast<DWORD>(name.size() * sizeof(wchar_t)));
    RegCloseKey(link);
    return set == ERROR_SUCCESS && !name.empty();
}

// Whether HKEY_CURRENT_USER \ path is a link itself (opened with REG_OPTION_OPEN_LINK).
inline bool isRegistryLink(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    const bool link = RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
                      type == REG_LINK;
    RegCloseKey(key);
    return link;
}

}  // namespace kelvane::testing
