/*
 * Turns each frame address into one text, in input order, by a linear search for the module whose
 * address range holds it. The first match wins, and a frame without one is written as a plain
 * address.
 */
#include "platform/module_table.h"

#include "core/stack.h"

namespace kelvane::platform {

std::vector<Text> locateInModules(const std::vector<uintptr_t>& frames, const std::vector<LoadedModule>& modules,
                                  uintptr_t ownBase) {
    std::vector<Text> out;
    out.reserve(frames.size());
    const bool useTable = modules.size() <= kMaxModulesForTraces;
    for (uintptr_t frame : frames) {
        const LoadedModule* found = nullptr;
        if (useTable) {
            for (const LoadedModule& m : modules) {
                // Testing the base first keeps the unsigned subtraction from wrapping. The end is
                // exclusive: base 0x1000 with size 0x200 holds 0x11ff but not 0x1200.
                if (frame >= m.base && frame - m.base < m.size) {
                    found = &m;
                    break;
                }
            }
        }
        if (found == nullptr) {
            out.push_back(hexAddress(frame));
            continue;
        }
        // The program's own module is recognised by base address, so its file name does not
        // matter.
        Text name = found->base == ownBase ? Text(u"@") : found->name.substr(0, 40);
        out.push_back(name + u"+" + hexAddress(frame - found->base));
    }
    return out;
}

}  // namespace kelvane::platform
