// The executable's own RCDATA resources.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

namespace kelvane::platform {

// The RCDATA resource `id` of the module (none = the executable), language neutral, as
// a read-only view of the locked resource memory: no copy is made, and the bytes stay
// valid while the module is loaded (for the executable: until the process ends).
// SystemError when FindResourceExW, SizeofResource or LoadResource fail (a missing id:
// ERROR_RESOURCE_NAME_NOT_FOUND, 1814); IoFailure "LockResource returned NULL".
std::span<const uint8_t> loadResource(int id, HMODULE module = nullptr);

}  // namespace kelvane::platform
