// A thread for tests, with the shape of std::thread: the Windows build's standard
// library (MinGW-w64's win32 thread model) has no std::thread, so the tests start their
// threads through this. A Win32 thread on Windows, std::thread on the host.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <thread>
#endif

namespace kelvane::testing {

class TestThread {
public:
    TestThread() = default;
    template <typename Body>
    explicit TestThread(Body&& body) {
        start(std::function<void()>(std::forward<Body>(body)));
    }
    TestThread(TestThread&& other) noexcept { *this = std::move(other); }
    TestThread& operator=(TestThread&& other) noexcept {
        if (joinable()) std::terminate();
#ifdef _WIN32
        handle_ = std::exchange(other.handle_, nullptr);
#else
        thread_ = std::move(other.thread_);
#endif
        return *this;
    }
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;
    // Like std::thread: a thread still joinable here is a fault of the test.
    ~TestThread() {
        if (joinable()) std::terminate();
    }

#ifdef _WIN32
    bool joinable() const {
        return handle_ != nullptr;
    }
    void join() {
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(std::exchange(handle_, nullptr));
    }
    void detach() {
        CloseHandle(std::exchange(handle_, nullptr));
    }
#else
    bool joinable() const {
        return thread_.joinable();
    }
    void join() {
        thread_.join();
    }
    void detach() {
        thread_.detach();
    }
#endif

private:
#ifdef _WIN32
    static unsigned __stdcall run(void* parameter) {
        std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
        (*body)();
        return 0;
    }
    void start(std::function<void()> body) {
        auto* owned = new std::function<void()>(std::move(body));
        handle_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &run, owned, 0, nullptr));
        if (handle_ == nullptr) {
            delete owned;
            std::terminate();
        }
    }
    HANDLE handle_ = nullptr;
#else
    void start(std::function<void()> body) {
        thread_ = std::thread(std::move(body));
    }
    std::thread thread_;
#endif
};

}  // namespace kelvane::testing
