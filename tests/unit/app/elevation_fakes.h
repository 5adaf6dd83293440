// Token facts and a relaunch that record what they were asked, for the elevation tests
// and the install sequence's tests (Wine has one account only, so a second desktop
// user exists only here).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/elevation.h"
#include "core/failure.h"

namespace kelvane::testing {

// Names of the handles that are open; a handle closes itself when destroyed.
struct OpenHandles {
    std::multiset<std::string> open;
};

class FakeToken : public app::OpenToken, public app::ChildProcess {
public:
    FakeToken(OpenHandles& handles, std::string name) : handles_(handles), name_(std::move(name)) {
        handles_.open.insert(name_);
    }
    ~FakeToken() override { handles_.open.erase(handles_.open.find(name_)); }
    const std::string& name() const { return name_; }

private:
    OpenHandles& handles_;
    std::string name_;
};

inline const std::string& tokenName(app::OpenToken& token) {
    return dynamic_cast<FakeToken&>(token).name();
}

// A SystemError as a failed system call raises it.
inline SystemError systemFailure(int32_t code) {
    return SystemError(Text(), code, std::nullopt, u"error " + decimalText(code));
}

class FakeTokenFacts : public app::TokenFacts {
public:
    bool elevated = false;
    uint32_t type = 1;
    app::Account own{u"alice", u"VM"};
    app::Account shell{u"alice", u"VM"};
    // The operation that fails ("ownToken", "isElevated", "elevationType", "shellToken",
    // "ownAccount", "shellAccount"), and how.
    std::string failing;
    std::function<void()> failure = [] { throw systemFailure(1400); };
    OpenHandles handles;

    std::unique_ptr<app::OpenToken> ownToken() override {
        fail("ownToken");
        return std::make_unique<FakeToken>(handles, "own");
    }
    bool isElevated(app::OpenToken&) override {
        fail("isElevated");
        return elevated;
    }
    uint32_t elevationType(app::OpenToken&) override {
        fail("elevationType");
        return type;
    }
    std::unique_ptr<app::OpenToken> shellToken() override {
        fail("shellToken");
        return std::make_unique<FakeToken>(handles, "shell");
    }
    app::Account account(app::OpenToken& token) override {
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

    std::unique_ptr<app::OpenToken> primaryToken(app::OpenToken& shellToken) override {
        calls.push_back("primaryToken " + tokenName(shellToken));
        fail("primaryToken");
        return std::make_unique<FakeToken>(handles, "primary");
    }
    Text ownExecutable() override {
        fail("ownExecutable");
        return exe;
    }
    Text currentDirectory() override { return directory; }
    std::unique_ptr<app::ChildProcess> start(const Text& file, const Text& commandLine, const Text& dir,
                                             app::OpenToken& token) override {
        calls.push_back("start in " + std::string(dir.begin(), dir.end()) + (file == exe ? " (own exe)" : ""));
        fail("start");
        startedCommandLine = commandLine;
        startedToken = tokenName(token);
        return std::make_unique<FakeToken>(handles, "child");
    }
    void waitForExit(app::ChildProcess&) override {
        calls.push_back("wait");
        fail("wait");
    }
    uint32_t exitCode(app::ChildProcess&) override {
        fail("exitCode");
        return childCode;
    }
    void addPreApproval(TextView group) override { calls.push_back("preapproval " + std::string(group.begin(), group.end())); }

private:
    void fail(const std::string& operation) {
        if (operation == failing) failure();
    }
};

}  // namespace kelvane::testing
