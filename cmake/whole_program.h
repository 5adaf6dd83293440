// The entry points of a program compiled as one source with -fwhole-program
// (cmake/Kelvane.cmake, kelvane_whole_program_source): what code outside that source
// calls. Everything else may be inlined, changed or dropped by the compiler.
#pragma once

#include <windows.h>

#include <cstddef>

// Called by the C runtime's start-up code.
__attribute__((externally_visible)) int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int);

// The program's replacements of the global allocation functions (support/memory_win.cpp)
// serve the standard library's own allocations too.
__attribute__((externally_visible)) void* operator new(std::size_t);
__attribute__((externally_visible)) void operator delete(void*) noexcept;
__attribute__((externally_visible)) void operator delete(void*, std::size_t) noexcept;
