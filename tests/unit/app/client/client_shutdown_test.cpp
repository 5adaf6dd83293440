// The shutdown of running clients on a virtual clock: which processes are asked and
// terminated, how long each path takes and what it logs.
#include "app/client/client_shutdown.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "app/client/client_interface.h"
#include "capture_sender.h"
#include "core/failure.h"

namespace kelvane::app {
namespace {

// A system of named mutexes, at most one client main window and a process list. Time
// passes only in sleep(). A client that honours the stop request ends at once.
class FakeSystem : public ClientControl {
public:
    // What a terminated process's handle holds: its id, and the count to raise when
    // the handle is closed.
    struct Process {
        uint32_t id;
        int* closed;
    };

    // A client process of `group` (pid mutex and, with it, the group's running mutex).
    void addClient(uint32_t id, TextView group) {
        ids.push_back(id);
        mutexes.insert(client::pidMutexPrefix(group) + decimalText(id));
        mutexes.insert(client::runningMutexName(group));
        clientGroups[id] = Text(group);
    }
    void addWindow(TextView group, uintptr_t handle) { windows[client::mainWindowClass(group)] = handle; }

    int64_t now() override { return clock; }
    void sleep(int32_t millis) override {
        sleeps.push_back(millis);
        clock += millis;
    }
    bool mutexExists(TextView name) override {
        probes.push_back(Text(name));
        return mutexes.count(Text(name)) != 0;
    }
    uintptr_t findWindow(TextView windowClass) override {
        ++searches;
        auto found = windows.find(Text(windowClass));
        if (found == windows.end()) throw SystemError(Text(windowClass), 0, std::nullopt, std::nullopt);
        return found->second;
    }
    void sendStopRequest(uintptr_t window) override {
        requests.push_back(window);
        if (sendFails) throw OsFailure(Text(u"send failed"));
        if (!honoursStop) return;
        for (auto it = windows.begin(); it != windows.end();) {
            if (it->second != window) {
                ++it;
                continue;
            }
            const Text windowClass = it->first;
            it = windows.erase(it);
            std::vector<uint32_t> ending;
            for (const auto& [id, group] : clientGroups) {
                if (client::mainWindowClass(group) == windowClass) ending.push_back(id);
            }
            for (const uint32_t id : ending) endProcess(id);
        }
    }
    std::vector<uint32_t> processIds() override {
        if (listFails) throw SystemError(u"EnumProcesses", 5, std::nullopt, std::nullopt);
        return ids;
    }
    uint32_t ownProcessId() override { return self; }
    platform::SystemHandle terminate(uint32_t processId) override {
        if (unopenable.count(processId) != 0) throw SystemError(u"OpenProcess", 87, std::nullopt, std::nullopt);
        terminated.push_back(processId);
        endProcess(processId);
        return platform::SystemHandle(new Process{processId, &closedHandles}, [](void* value) {
            const std::unique_ptr<Process> process(static_cast<Process*>(value));
            ++*process->closed;
        });
    }
    bool waitForAll(const TerminatedProcesses& processes, int32_t millis) override {
        waitedFor.clear();
        for (const platform::SystemHandle& p : processes) waitedFor.push_back(static_cast<const Process*>(p.get())->id);
        waitMillis.push_back(millis);
        if (waitFails) throw OsFailure(Text(u"wait failed"));
        return !waitTimesOut;
    }

    int64_t clock = 5000;
    uint32_t self = 4;
    std::set<Text> mutexes;
    std::map<Text, uintptr_t> windows;
    std::map<uint32_t, Text> clientGroups;
    std::vector<uint32_t> ids;
    std::set<uint32_t> unopenable;
    bool honoursStop = true;
    bool sendFails = false;
    bool listFails = false;
    bool waitTimesOut = false;
    bool waitFails = false;

    std::vector<Text> probes;
    std::vector<int32_t> sleeps;
    int searches = 0;
    std::vector<uintptr_t> requests;
    std::vector<uint32_t> terminated;
    std::vector<uint32_t> waitedFor;
    std::vector<int32_t> waitMillis;
    int closedHandles = 0;

private:
    void endProcess(uint32_t id) {
        auto group = clientGroups.find(id);
        if (group == clientGroups.end()) return;
        mutexes.erase(client::pidMutexPrefix(group->second) + decimalText(id));
        const Text g = group->second;
        clientGroups.erase(group);
        bool others = false;
        for (const auto& entry : clientGroups) others = others || entry.second == g;
        if (!others) mutexes.erase(client::runningMutexName(g));
    }
};

class Shutdown : public ::testing::Test {
protected:
    int64_t elapsed() const { return system.clock - 5000; }
    bool logged(TextView text) { return capture.sender().contains(text); }
    const LogEntry* entry(TextView text) const {
        for (const LogEntry& e : capture.entries()) {
            if (e.message.textForm().find(text) != Text::npos) return &e;
        }
        return nullptr;
    }
    int count(TextView text) const {
        int n = 0;
        for (const LogEntry& e : capture.entries()) n += e.message.textForm() == text ? 1 : 0;
        return n;
    }

    FakeSystem system;
    testing::ScopedLogCapture capture;
};

TEST_F(Shutdown, WithoutARunningClientProbesOnceAndReturnsAtOnce) {
    stopRunningClient(system, u"");
    EXPECT_EQ(system.probes, std::vector<Text>{u"QuenbrookClientRunning"});
    EXPECT_EQ(system.searches, 0);
    EXPECT_TRUE(system.sleeps.empty());
    EXPECT_EQ(elapsed(), 0);
    const LogEntry* done = entry(u"No old program running; we continue");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->group, u"mp");
    EXPECT_EQ(done->level, Level::Info);
}

TEST_F(Shutdown, AClientThatHonoursTheStopRequestEndsTheWaitAfterOnePause) {
    system.addClient(20, u"TEST");
    system.addWindow(u"TEST", 0x1F2A);
    stopRunningClient(system, u"TEST");
    EXPECT_EQ(system.requests, std::vector<uintptr_t>{0x1F2A});
    EXPECT_EQ(system.sleeps, std::vector<int32_t>{300});
    EXPECT_EQ(system.searches, 1);
    EXPECT_TRUE(system.terminated.empty());
    EXPECT_TRUE(logged(u"Sends a wm_command message to 7978 indicating it should terminate"));
    EXPECT_TRUE(logged(u"Sleeps for 300ms before we will try again"));
    EXPECT_TRUE(logged(u"No old program running; we continue"));
    EXPECT_FALSE(logged(u"kill"));
}

TEST_F(Shutdown, ClientsOfAnotherGroupAreNeitherAskedNorTerminated) {
    system.addClient(20, u"");
    system.addWindow(u"", 0x100);
    system.addClient(24, u"HEAD");
    system.addWindow(u"HEAD", 0x200);
    stopRunningClient(system, u"TEST");
    EXPECT_EQ(system.probes, std::vector<Text>{u"QuenbrookClientRunningTEST"});
    EXPECT_TRUE(system.requests.empty());

    // Their pid mutexes are not this group's either, so the forced stop passes them by.
    EXPECT_TRUE(killClientProcesses(system, client::pidMutexPrefix(u"TEST")));
    EXPECT_TRUE(system.terminated.empty());
    EXPECT_TRUE(logged(u"Did not find anyone to kill"));
    EXPECT_EQ(system.waitMillis.size(), 0u);
}

TEST_F(Shutdown, AClientWithoutAWindowIsTerminatedAfterTheDeadline) {
    system.addClient(12, u"");
    system.addClient(40, u"");
    system.addClient(44, u"INT");
    // The installer's own id never ends, even when a mutex with its id exists.
    system.mutexes.insert(u"QuenbrookClientPid4");
    system.ids.push_back(system.self);
    stopRunningClient(system, u"");

    // Cycles of 20 failed searches with 200 ms after each, then the 300 ms pause: the
    // third starts at 8600 ms, before the deadline, and runs to its end.
    EXPECT_EQ(system.searches, 60);
    EXPECT_EQ(elapsed(), 3 * (20 * 200 + 300));
    EXPECT_TRUE(system.requests.empty());
    EXPECT_EQ(system.terminated, (std::vector<uint32_t>{12, 40}));
    EXPECT_EQ(system.waitedFor, (std::vector<uint32_t>{12, 40}));  // one wait covers both
    EXPECT_EQ(system.waitMillis, std::vector<int32_t>{10000});
    EXPECT_EQ(system.closedHandles, 2);
    EXPECT_EQ(count(u"Searches for a main window"), 3);
    EXPECT_TRUE(logged(u"Will try to kill everybody else the hard way."));
    EXPECT_TRUE(logged(u"Will try to kill process 12"));
    EXPECT_TRUE(logged(u"Will try to kill process 40"));
    EXPECT_EQ(count(u"Will try to kill process 44"), 0);
    EXPECT_EQ(count(u"Will try to kill process 4"), 0);
}

TEST_F(Shutdown, AClientThatIgnoresTheRequestIsAskedEveryCycleUntilTheDeadline) {
    system.addClient(30, u"TEST");
    system.addWindow(u"TEST", 77);
    system.honoursStop = false;
    stopRunningClient(system, u"TEST");
    // A cycle starts at 0, 300, ..., 10800 ms: 37 requests, the last cycle ends at 11100.
    EXPECT_EQ(system.requests.size(), 37u);
    EXPECT_EQ(elapsed(), 11100);
    EXPECT_EQ(system.terminated, std::vector<uint32_t>{30});
}

TEST_F(Shutdown, AFailedStopRequestIsLoggedWithoutAGroupAndTheCyclesGoOn) {
    system.addClient(30, u"");
    system.addWindow(u"", 77);
    system.sendFails = true;
    stopRunningClient(system, u"");
    const LogEntry* failed = entry(u"Could not send message to old program; may be it is terminated?");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->group, u"");
    EXPECT_EQ(failed->level, Level::Info);
    EXPECT_EQ(system.requests.size(), 37u);
    EXPECT_EQ(system.terminated, std::vector<uint32_t>{30});
}

TEST_F(Shutdown, FindingTheWindowGivesUpAfterTwentySearches) {
    EXPECT_EQ(findClientWindow(system, u"QuenbrookClientMainWindow"), std::nullopt);
    EXPECT_EQ(system.searches, 20);
    EXPECT_EQ(system.sleeps, std::vector<int32_t>(20, 200));
    system.addWindow(u"", 9);
    system.sleeps.clear();
    EXPECT_EQ(findClientWindow(system, u"QuenbrookClientMainWindow"), std::optional<uintptr_t>(9));
    EXPECT_TRUE(system.sleeps.empty());
}

// What the forced stop does when a system call fails.
struct KillCase {
    const char* name;
    void (*arrange)(FakeSystem&);
    bool result;
    std::vector<uint32_t> terminated;
    const char16_t* logLine;  // the description or message that must be logged
    LogLevel level;
};

const KillCase kKillCases[] = {
    {"process list unreadable",
     [](FakeSystem& s) { s.listFails = true; },
     false,
     {},
     u"When trying to enumerate all processed",
     Level::Info},
    {"one process cannot be opened",
     [](FakeSystem& s) { s.unopenable.insert(12); },
     true,
     {40},
     u"When trying to kill process 12",
     Level::Info},
    {"the wait times out",
     [](FakeSystem& s) { s.waitTimesOut = true; },
     true,
     {12, 40},
     u"Got a timeout while waiting for processes to be killed; we try to continue anyway.",
     Level::Info},
    {"the wait fails",
     [](FakeSystem& s) { s.waitFails = true; },
     true,
     {12, 40},
     u"Strange; WaitForMultipleObjects threw an exception",
     Level::Error},
};

TEST_F(Shutdown, ForcedStopFailuresAreLoggedAndTheRestGoesOn) {
    for (const KillCase& c : kKillCases) {
        SCOPED_TRACE(c.name);
        FakeSystem fresh;
        fresh.addClient(12, u"");
        fresh.addClient(40, u"");
        c.arrange(fresh);
        testing::ScopedLogCapture local;
        EXPECT_EQ(killClientProcesses(fresh, client::pidMutexPrefix(u"")), c.result);
        EXPECT_EQ(fresh.terminated, c.terminated);
        EXPECT_EQ(fresh.closedHandles, static_cast<int>(c.terminated.size()));
        const LogEntry* line = nullptr;
        for (const LogEntry& e : local.entries()) {
            if (e.message.textForm() == c.logLine || e.description == c.logLine) line = &e;
        }
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->level, c.level);
        EXPECT_EQ(line->group, u"mp");
    }
}

}  // namespace
}  // namespace kelvane::app
