#include "platform/mutex_win.h"

#include "platform/errors_win.h"
#include "platform/wide_win.h"

namespace kelvane::platform {

OsHandle openMutexIfPresent(DWORD access, bool inherit, TextView name) {
    HANDLE h = OpenMutexW(access, inherit ? TRUE : FALSE, wide(name).c_str());
    if (h == nullptr) {
        int32_t code = lastError();
        if (code == ERROR_FILE_NOT_FOUND) return OsHandle();
        throwOsFailure(code);
    }
    return OsHandle(h);
}

OsHandle createMutex(bool initiallyOwned, TextView name, bool inherit, const std::vector<uint8_t>* securityDescriptor,
                     bool* alreadyExisted) {
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor =
        securityDescriptor != nullptr ? const_cast<uint8_t*>(securityDescriptor->data()) : nullptr;
    attributes.bInheritHandle = inherit ? TRUE : FALSE;
    HANDLE h = CreateMutexW(&attributes, initiallyOwned ? TRUE : FALSE, wide(name).c_str());
    // Read straight after the call, because a successful create also reports through the last
    // error whether the mutex existed.
    int32_t code = lastError();
    if (h == nullptr) throwOsFailure(code);
    // For an existing mutex Windows ignores the request for initial ownership, so a caller that
    // asked for it must still wait on the handle.
    if (alreadyExisted != nullptr) *alreadyExisted = code == ERROR_ALREADY_EXISTS;
    return OsHandle(h);
}

void releaseMutex(HANDLE mutex) {
    if (!ReleaseMutex(mutex)) throwLastOsFailure();
}

DWORD waitOne(HANDLE handle, DWORD milliseconds) {
    DWORD result = WaitForSingleObject(handle, milliseconds);
    // Only WAIT_FAILED raises. WAIT_ABANDONED is returned, and the caller then owns the mutex
    // although its previous owner ended without releasing it.
    if (result == WAIT_FAILED) throwLastOsFailure();
    return result;
}

DWORD waitMany(const std::vector<HANDLE>& handles, bool waitForAll, DWORD milliseconds, bool alertable) {
    // Windows accepts 1 to MAXIMUM_WAIT_OBJECTS (64) handles; an empty or longer list makes the
    // call fail and raises OsFailure.
    DWORD result = WaitForMultipleObjectsEx(static_cast<DWORD>(handles.size()), handles.data(),
                                            waitForAll ? TRUE : FALSE, milliseconds, alertable ? TRUE : FALSE);
    if (result == WAIT_FAILED) throwLastOsFailure();
    return result;
}

bool tryCloseHandle(HANDLE handle) {
    return CloseHandle(handle) != FALSE;
}

}  // namespace kelvane::platform
