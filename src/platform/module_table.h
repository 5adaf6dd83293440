// Turning stack frame addresses into "module+0x offset" texts. Portable: the Windows
// module list is read by system_win.h; the formatting rule is unit-tested on the host.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text.h"

namespace kelvane::platform {

struct LoadedModule {
    uintptr_t base = 0;
    uintptr_t size = 0;
    Text name;  // base name, e.g. "kernel32.dll"
};

// More modules than this and no table is used: every frame is written raw.
inline constexpr size_t kMaxModulesForTraces = 200;

// One text per frame: "@+0x1a2b" inside the program's own module (base `ownBase`),
// name (at most 40 characters) + "+0x" + offset inside another module, "0x" + address
// outside every module or when `modules` holds more than 200 entries. Lower-case hex,
// no leading zeros.
std::vector<Text> locateInModules(const std::vector<uintptr_t>& frames, const std::vector<LoadedModule>& modules,
                                  uintptr_t ownBase);

}  // namespace kelvane::platform
