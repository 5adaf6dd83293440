// The shared pointers' two library functions, linked into the installer executables as an
// object of their own, beside runtime_win.cpp, so that the linker takes them before
// libstdc++'s: std::bad_weak_ptr (which shared_from_this throws) and the make_shared
// tag's type check. The library's object holds them with the locks of its atomic
// shared-pointer operations, which the program does not use: 1 KiB of mutexes in .data
// and a hash function, 3 KiB together. (Apart from runtime_win.cpp, whose throw helpers
// the library's <memory> would declare first without [[noreturn]].)
#include <cstring>
#include <memory>
#include <typeinfo>

namespace std {

bad_weak_ptr::~bad_weak_ptr() noexcept = default;
const char* bad_weak_ptr::what() const noexcept {
    return "bad_weak_ptr";
}

// As type_info's == compares (the names, for types of other modules), without RTTI here.
// The name is the library's own (reserved to it), since this definition replaces its.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
bool _Sp_make_shared_tag::_S_eq(const type_info& type) noexcept {
    return std::strcmp(type.name(), "St19_Sp_make_shared_tag") == 0;
}

}  // namespace std
