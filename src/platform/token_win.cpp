/*
 * Opens, duplicates and queries process tokens, and turns a user's SID into account names. The
 * bytes from tokenUserSid() are an independent copy in the form that accountOfSid() takes, so they
 * outlive the token. Windows demands TOKEN_QUERY access for the queries here and TOKEN_DUPLICATE
 * for duplicateToken(), so the access passed to openProcessToken() decides which of them can
 * succeed.
 */
#include "platform/token_win.h"

#include "platform/errors_win.h"
#include "platform/wide_win.h"

namespace kelvane::platform {

OsHandle openProcessToken(HANDLE process, DWORD access) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, access, &token)) throwLastSystemError();
    return OsHandle(token);
}

bool tokenIsElevated(HANDLE token) {
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) throwLastSystemError();
    return elevation.TokenIsElevated != 0;
}

uint32_t tokenElevationType(HANDLE token) {
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &size)) throwLastSystemError();
    return static_cast<uint32_t>(type);
}

OsHandle duplicateToken(HANDLE token, DWORD access, SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type) {
    HANDLE duplicate = nullptr;
    if (!DuplicateTokenEx(token, access, nullptr, level, type, &duplicate)) throwLastSystemError();
    return OsHandle(duplicate);
}

std::vector<uint8_t> tokenUserSid(HANDLE token) {
    // Asked with no room first to learn the size.
    DWORD size = 0;
    // This call is expected to fail with ERROR_INSUFFICIENT_BUFFER after storing the size; another
    // code is a real failure.
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &size)) {
        int32_t code = lastError();
        if (code != ERROR_INSUFFICIENT_BUFFER) throwSystemError(code);
    }
    std::vector<uint8_t> information(size);
    if (!GetTokenInformation(token, TokenUser, information.data(), size, &size)) throwLastSystemError();
    const auto* user = reinterpret_cast<const TOKEN_USER*>(information.data());
    // The pointer leads into the information buffer, which dies with this function, so the SID
    // itself is copied out. Its length depends on its subauthorities: with five of them it is 8 +
    // 5 * 4 = 28 bytes.
    PSID sid = user->User.Sid;
    const DWORD length = GetLengthSid(sid);
    const auto* bytes = static_cast<const uint8_t*>(sid);
    return std::vector<uint8_t>(bytes, bytes + length);
}

AccountName accountOfSid(const std::vector<uint8_t>& sid) {
    constexpr DWORD kRoom = 256;
    // The system is told of 256 units while the zeroed array has 257, so the last one stays NUL
    // for fromWide().
    wchar_t user[kRoom + 1] = {};
    wchar_t domain[kRoom + 1] = {};
    DWORD userLength = kRoom;
    DWORD domainLength = kRoom;
    SID_NAME_USE use = SidTypeUnknown;
    // The API takes a non-const SID pointer, hence a copy of the caller's const bytes.
    std::vector<uint8_t> copy = sid;
    if (!LookupAccountSidW(nullptr, copy.data(), user, &userLength, domain, &domainLength, &use)) {
        throwLastSystemError();
    }
    AccountName account{fromWide(user), fromWide(domain)};
    // The lookup succeeded here, so there is no last error to report and the code is given
    // explicitly.
    if (account.user.empty() || account.domain.empty()) throwSystemError(ERROR_NONE_MAPPED);
    return account;
}

}  // namespace kelvane::platform
