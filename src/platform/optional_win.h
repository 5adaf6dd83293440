// Run-time lookup of system functions that older Windows versions lack.
#pragma once

#include <windows.h>

#include "core/text.h"

namespace kelvane::platform {

// The function `name` of the system library `library` (e.g. "shell32.dll"), or null.
// The library is loaded from the system directory at the first lookup (never from the
// current or the program's directory) and kept; one that cannot be loaded is
// remembered as missing and never tried again. Each (library, function) answer, found
// or missing, is cached. A missing function sets the last error to
// ERROR_CALL_NOT_IMPLEMENTED (120).
void (*findOptionalProc(TextView library, const char* name))();

// The same, typed: findOptionalFunction<decltype(&SHGetKnownFolderPath)>(...). The cast
// goes through void(*)() as the function-pointer types are unrelated.
template <typename FunctionPointer>
FunctionPointer findOptionalFunction(TextView library, const char* name) {
    return reinterpret_cast<FunctionPointer>(findOptionalProc(library, name));
}

// How many times a function has really been looked up with GetProcAddress (a lookup
// answered from the cache does not count). For tests of the cache.
int optionalLookupCount();

// GetProcAddress with the cast through void(*)(), for modules the caller holds.
template <typename FunctionPointer>
FunctionPointer procAddress(HMODULE module, const char* name) {
    return reinterpret_cast<FunctionPointer>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace kelvane::platform
