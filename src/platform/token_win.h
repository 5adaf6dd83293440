// Process tokens and accounts. Each operation raises SystemError with GetLastError's
// code when its system call fails; every handle returned belongs to the caller.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "core/text.h"
#include "platform/handle_win.h"

namespace kelvane::platform {

// OpenProcessToken(process, access).
OsHandle openProcessToken(HANDLE process, DWORD access);

// TokenElevation: true when the token is elevated.
bool tokenIsElevated(HANDLE token);
// TokenElevationType: 1 default, 2 full, 3 limited.
uint32_t tokenElevationType(HANDLE token);

// DuplicateTokenEx without security attributes.
OsHandle duplicateToken(HANDLE token, DWORD access, SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type);

// The token's user SID (TokenUser), copied out of the token information.
std::vector<uint8_t> tokenUserSid(HANDLE token);

struct AccountName {
    Text user;
    Text domain;
};
// LookupAccountSidW on the local system, room for 256 characters each. An empty user
// or domain name is a failure too (SystemError ERROR_NONE_MAPPED).
AccountName accountOfSid(const std::vector<uint8_t>& sid);

}  // namespace kelvane::platform
