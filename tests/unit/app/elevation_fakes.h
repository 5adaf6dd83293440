// Token facts and a relaunch that record what they were asked, for the elevation tests
// and the install sequence's tests (Wine has one account only, so a second desktop
// user exists only here).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/elevation/elevation.h"
#include "core/failure.h"
#include "platform/system_handle.h"

namespace kelvane::testing {

// Names of the handles that are open; a handle leaves the set when it is closed.
struct OpenHandles {
    std::multiset<std::string> open;
};

// What a fake system handle holds: its name and the set it is listed in.
struct FakeHandleValue {
    OpenHandles* handles;
    std::string name;
};

// A handle named `name`, listed in `handles` until it is closed.
inline platform::SystemHandle fakeHandle(OpenHandles& handles, std::string name) {
    handles.open.insert(name);
    return platform::SystemHandle(new FakeHandleValue{&handles, std::move(name)}, [](void* value) {
        const std::unique_ptr<FakeHandleValue> fake(static_cast<FakeHandleValue*>(value));
        fake->handles->open.erase(fake->handles->open.find(fake->name));
    });
}

inline const std::string& tokenName(const platform::SystemHandle& token) {
    return static_cast<const FakeHandleValue*>(token.get())->name;
}

// A SystemError as a failed system call raises it.
inline SystemError systemFailure(int32_t code) {
    return SystemError(Text(), code, std::nullopt, u"error " + decimalText(code));
}

class FakeTokenFacts : public app::TokenFacts {
public:
    bool elevated = false;
    app::ElevationType type = app::ElevationType::Default;
    app::Account own{u"alice", u"VM"};
    app::Account shell{u"alice", u"VM"};
    // The operation that fails ("ownToken", "isElevated", "elevationType", "shellToken",
    // "ownAccount", "shellAccount"), and how.
    std::string failing;
    std::function<void()> failure = [] { throw systemFailure(1400); };
    OpenHandles handles;

    platform::SystemHandle ownToken() override {
        fail("ownToken");
        return fakeHandle(handles, "own");
    }
    bool isElevated(const platform::SystemHandle&) override {
        fail("isElevated");
        return elevated;
    }
    app::ElevationType elevationType(const platform::SystemHandle&) override {
        fail("elevationType");
        return type;
    }
    platform::SystemHandle shellToken() override {
        fail("shellToken");
        return fakeHandle(handles, "shell");
    }
    app::Account account(const platform::SystemHandle& token) override {
        const bool isShell = tokenName(token) == "shell";
        fail(isShell ? "shellAccount" : "ownAccount");
        return isShell ? shell : own;
    }

private:
    void fail(const std::string& operation) {
        if (operation == failing) failure();
    }
};

class FakeRelaunch : public app::RelaunchSystem {
public:
    Text exe = u"C:\\Program Files\\Quenbrook\\kelvane.exe";
    Text directory = u"C:\\Users\\bob\\Downloads";
    uint32_t childCode = 100;
    std::string failing;  // "primaryToken", "ownExecutable", "start", "wait", "exitCode"
    std::function<void()> failure = [] { throw systemFailure(5); };
    OpenHandles handles;
    std::vector<std::string> calls;
    Text startedCommandLine;
    std::string startedToken;

    platform::SystemHandle primaryToken(const platform::SystemHandle& shellToken) override {
        calls.push_back("primaryToken " + tokenName(shellToken));
        fail("primaryToken");
        return fakeHandle(handles, "primary");
    }
    Text ownExecutable() override {
        fail("ownExecutable");
        return exe;
    }
    Text currentDirectory() override { return directory; }
    platform::SystemHandle start(const Text& file, const Text& commandLine, const Text& dir,
                                 const platform::SystemHandle& token) override {
        calls.push_back("start in " + std::string(dir.begin(), dir.end()) + (file == exe ? " (own exe)" : ""));
        fail("start");
        startedCommandLine = commandLine;
        startedToken = tokenName(token);
        return fakeHandle(handles, "child");
    }
    void waitForExit(const platform::SystemHandle&) override {
        calls.push_back("wait");
        fail("wait");
    }
    uint32_t exitCode(const platform::SystemHandle&) override {
        fail("exitCode");
        return childCode;
    }
    void addPreApproval(TextView group) override {
        calls.push_back("preapproval " + std::string(group.begin(), group.end()));
    }

private:
    void fail(const std::string& operation) {
        if (operation == failing) failure();
    }
};

}  // namespace kelvane::testing
