/* registry_guard READYFILE RULE...: gives HKEY_LOCAL_MACHINE keys the rights a standard
   account has on them, writes READYFILE, then sleeps until the prefix is shut down.
   Wine keeps a key's security only in the server's memory (the registry files do not
   hold it), so this process keeps the server, and with it the rights, alive.
   A RULE is "novalues:KEY" (everyone may read, make subkeys, delete and change the
   rights, but not set a value: Session Manager, where a deferred deletion would be
   written) or "readonly:KEY" (everyone may only read). KEY is below HKLM and is made
   first when it is missing, as a machine-wide entry an administrator left.
   "userreadonly:KEY" makes a key below HKEY_CURRENT_USER read-only the same way (it
   can be neither written nor deleted), for a case whose write there must fail.
   Each rule is a protected DACL (nothing inherited) set with SetSecurityInfo. */
#include <aclapi.h>
#include <windows.h>

static int protect(HKEY key, DWORD rights) {
    SID_IDENTIFIER_AUTHORITY world = {SECURITY_WORLD_SID_AUTHORITY};
    PSID everyone = NULL;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return 0;
    BYTE buffer[256];
    PACL acl = (PACL)buffer;
    int ok = InitializeAcl(acl, sizeof buffer, ACL_REVISION) &&
             AddAccessAllowedAce(acl, ACL_REVISION, rights, everyone) &&
             SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             NULL, NULL, acl, NULL) == ERROR_SUCCESS;
    FreeSid(everyone);
    return ok;
}

static int protectKey(HKEY root, const wchar_t* path, DWORD rights) {
    HKEY key = NULL;
    if (RegCreateKeyExW(root, path, 0, NULL, 0, WRITE_DAC, NULL, &key, NULL) != ERROR_SUCCESS) return 0;
    int ok = protect(key, rights);
    RegCloseKey(key);
    return ok;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    for (int i = 2; i < argc; ++i) {
        const wchar_t* rule = argv[i];
        if (wcsncmp(rule, L"novalues:", 9) == 0) {
            if (!protectKey(HKEY_LOCAL_MACHINE, rule + 9, KEY_READ | KEY_CREATE_SUB_KEY | WRITE_DAC | DELETE)) return 4;
        } else if (wcsncmp(rule, L"readonly:", 9) == 0) {
            if (!protectKey(HKEY_LOCAL_MACHINE, rule + 9, KEY_READ)) return 4;
        } else if (wcsncmp(rule, L"userreadonly:", 13) == 0) {
            if (!protectKey(HKEY_CURRENT_USER, rule + 13, KEY_READ)) return 4;
        } else {
            return 2;
        }
    }
    HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready == INVALID_HANDLE_VALUE) return 5;
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
