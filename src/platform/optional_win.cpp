/*
 * Answers lookups of optional system functions from a process-wide cache with two levels,
 * libraries and functions. A lookup tries the function map first, then the library map, and only
 * then loads the library. Null is stored as a real answer at both levels, so failures are not
 * retried. One lock covers the whole lookup, loading included, so two threads cannot repeat the
 * same work.
 */
#include "platform/optional_win.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/failure.h"
#include "core/system_lock.h"
#include "platform/process_win.h"
#include "support/strings.h"

namespace kelvane::platform {
namespace {

struct Cache {
    SystemLock lock;
    std::map<Text, HMODULE> libraries;                             // null: could not be loaded
    std::map<std::pair<Text, std::string>, void (*)()> functions;  // null: missing
    int lookups = 0;
};

Cache& cache() {
    static Cache* c = new Cache();  // lives until the process ends
    return *c;
}

// Turns a load failure into null, which the caller can cache. Exceptions of other types pass
// through.
HMODULE loadSystemLibrary(TextView library) {
    try {
        return loadLibrary(library);
    } catch (const SystemError&) {
        return nullptr;
    }
}

}  // namespace

void (*findOptionalProc(TextView library, const char* name))() {
    Cache& c = cache();
    void (*result)() = nullptr;
    {
        std::lock_guard<SystemLock> guard(c.lock);
        // Library names are compared without case, so "Shell32.dll" and "shell32.DLL" share
        // entries. The function name keeps its case, as GetProcAddress is case-sensitive.
        Text key = toLowerCase(library);
        auto slot = c.functions.find({key, name});
        if (slot != c.functions.end()) {
            result = slot->second;
        } else {
            auto lib = c.libraries.find(key);
            HMODULE module = nullptr;
            if (lib == c.libraries.end()) {
                module = loadSystemLibrary(library);
                c.libraries.emplace(key, module);
            } else {
                module = lib->second;
            }
            if (module != nullptr) {
                // Not reached when the library is missing, so such a lookup leaves the counter
                // unchanged.
                ++c.lookups;
                result = reinterpret_cast<void (*)()>(GetProcAddress(module, name));
            }
            c.functions.emplace(std::make_pair(key, std::string(name)), result);
        }
    }
    // Set after the lock is released, so no cache or lock work can overwrite it, and set for
    // cached misses too.
    if (result == nullptr) SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return result;
}

int optionalLookupCount() {
    Cache& c = cache();
    std::lock_guard<SystemLock> guard(c.lock);
    return c.lookups;
}

}  // namespace kelvane::platform
