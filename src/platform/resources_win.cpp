#include "platform/resources_win.h"

#include "core/failure.h"
#include "platform/errors_win.h"

namespace kelvane::platform {

std::span<const uint8_t> loadResource(int id, HMODULE module) {
    if (module == nullptr) module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceExW(module, RT_RCDATA, MAKEINTRESOURCEW(id), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (found == nullptr) {
        int32_t code = lastError();
        throwSystemError(code);
    }
    DWORD size = SizeofResource(module, found);
    if (size == 0) {
        int32_t code = lastError();
        throwSystemError(code);
    }
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr) {
        int32_t code = lastError();
        throwSystemError(code);
    }
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr) throw IoFailure(Text(u"LockResource returned NULL"));
    return std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), size);
}

}  // namespace kelvane::platform
