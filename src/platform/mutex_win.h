// Named mutexes and waits on handles. Failures raise OsFailure with GetLastError's code.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/handle_win.h"

namespace kelvane::platform {

// OpenMutexW; an empty handle when no mutex has that name (ERROR_FILE_NOT_FOUND).
OsHandle openMutexIfPresent(DWORD access, bool inherit, TextView name);

// CreateMutexW with a SECURITY_ATTRIBUTES record holding the descriptor bytes (a
// self-relative security descriptor) or none. `alreadyExisted`, when given, is set to
// whether the name was taken before (ERROR_ALREADY_EXISTS); the handle is returned
// either way.
OsHandle createMutex(bool initiallyOwned, TextView name, bool inherit,
                     const std::vector<uint8_t>* securityDescriptor = nullptr, bool* alreadyExisted = nullptr);

// ReleaseMutex; OsFailure when this thread does not own it.
void releaseMutex(HANDLE mutex);

// WaitForSingleObject: WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT. INFINITE waits
// without limit.
DWORD waitOne(HANDLE handle, DWORD milliseconds);
// WaitForMultipleObjectsEx: the wait result (WAIT_OBJECT_0 + index, ...). An alertable
// wait also ends with WAIT_IO_COMPLETION when a queued APC ran.
DWORD waitMany(const std::vector<HANDLE>& handles, bool waitForAll, DWORD milliseconds, bool alertable = true);

// CloseHandle of a handle not owned by an OsHandle; false when it failed.
bool tryCloseHandle(HANDLE handle);

}  // namespace kelvane::platform
