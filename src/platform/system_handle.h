// A handle of the system (a process token, a process) as portable code holds it. Code
// above the platform layer passes it back to the system side that made it and never
// looks inside. Move-only; it closes its value exactly once, with the function its
// maker gave, when it is reset, assigned over or destroyed. The Win32 side makes one from
// an OsHandle (handle_win.h); tests make one from a value of their own.
#pragma once

#include <utility>

namespace kelvane::platform {

class SystemHandle {
public:
    // Closes a value. Must not throw and must leave the thread's last error as it was
    // (a failed close is ignored, as by every owner of a handle).
    using Closer = void (*)(void* value);

    SystemHandle() = default;
    // Owns `value`, which `closer` (not null) closes.
    SystemHandle(void* value, Closer closer) : value_(value), closer_(closer) {}
    SystemHandle(const SystemHandle&) = delete;
    SystemHandle& operator=(const SystemHandle&) = delete;
    SystemHandle(SystemHandle&& other) noexcept
        : value_(std::exchange(other.value_, nullptr)), closer_(std::exchange(other.closer_, nullptr)) {}
    SystemHandle& operator=(SystemHandle&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, nullptr);
            closer_ = std::exchange(other.closer_, nullptr);
        }
        return *this;
    }
    ~SystemHandle() { reset(); }

    // The value as its maker gave it; null when empty.
    void* get() const { return value_; }
    // Whether a value is held.
    explicit operator bool() const { return closer_ != nullptr; }

    // Closes the held value, if any; empty afterwards.
    void reset() {
        if (closer_ == nullptr) return;
        const Closer close = std::exchange(closer_, nullptr);
        close(std::exchange(value_, nullptr));
    }

private:
    void* value_ = nullptr;
    Closer closer_ = nullptr;
};

}  // namespace kelvane::platform
