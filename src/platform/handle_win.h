// Move-only owners of Win32 handles. Each closes its handle exactly once: on an
// explicit tryClose() or when the owner is destroyed or reset, and never changes the
// thread's last error while closing implicitly.
#pragma once

#include <windows.h>

#include <utility>

#include "platform/errors_win.h"
#include "platform/system_handle.h"

namespace kelvane::platform {

// Traits: `Type`, `invalid()` (the empty value) and `close(Type)` → success.
template <typename Traits>
class UniqueHandle {
public:
    using Type = typename Traits::Type;

    UniqueHandle() = default;
    explicit UniqueHandle(Type value) : value_(value) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Type get() const { return value_; }
    bool valid() const { return Traits::valid(value_); }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without closing.
    Type release() {
        Type v = value_;
        value_ = Traits::invalid();
        return v;
    }
    // Closes the held handle (keeping the last error) and takes `value`.
    void reset(Type value = Traits::invalid()) {
        Type old = value_;
        value_ = value;
        if (Traits::valid(old)) {
            LastErrorKeeper keep;
            Traits::close(old);
        }
    }
    // Closes the held handle now; false when the close call failed (its error is left
    // in GetLastError). True when nothing was held. The handle is forgotten either way.
    bool tryClose() {
        Type old = release();
        if (!Traits::valid(old)) return true;
        return Traits::close(old);
    }

private:
    Type value_ = Traits::invalid();
};

struct KernelHandleTraits {
    using Type = HANDLE;
    static Type invalid() { return nullptr; }
    // Both null and INVALID_HANDLE_VALUE count as none.
    static bool valid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static bool close(Type h) { return CloseHandle(h) != FALSE; }
};

struct FindHandleTraits {
    using Type = HANDLE;
    static Type invalid() { return INVALID_HANDLE_VALUE; }
    static bool valid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static bool close(Type h) { return FindClose(h) != FALSE; }
};

struct LibraryHandleTraits {
    using Type = HMODULE;
    static Type invalid() { return nullptr; }
    static bool valid(Type h) { return h != nullptr; }
    static bool close(Type h) { return FreeLibrary(h) != FALSE; }
};

// A file, console, pipe, process, thread, mutex or event handle.
using OsHandle = UniqueHandle<KernelHandleTraits>;
// A FindFirstFileW search.
using FindHandle = UniqueHandle<FindHandleTraits>;
// A library loaded by this code (not one found with GetModuleHandle).
using LibraryHandle = UniqueHandle<LibraryHandleTraits>;

// The handle as portable code holds it (system_handle.h), closed with CloseHandle and
// the thread's last error kept; an empty owner gives an empty handle. The value is the
// HANDLE itself, so the Win32 side reads it back with get().
inline SystemHandle systemHandle(OsHandle handle) {
    if (!handle) return {};
    return SystemHandle(handle.release(), [](void* value) {
        LastErrorKeeper keep;
        CloseHandle(value);
    });
}

// Owns one reference to a COM interface; Release()s it once.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* p) : p_(p) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~ComRef() { reset(); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held and hands out the slot.
    T** put() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_ != nullptr) {
            LastErrorKeeper keep;
            std::exchange(p_, nullptr)->Release();
        }
    }

private:
    T* p_ = nullptr;
};

}  // namespace kelvane::platform
