#include "support/worker_pools.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/assertions.h"
#include "core/monitor.h"
#include "support/thread_table.h"

namespace kelvane {

// A daemon system thread of a pool that runs one LumoThread's task after another.
class PooledWorker : public std::enable_shared_from_this<PooledWorker> {
public:
    enum State : int32_t { Idle = 0, Assigned = 1, Retired = 2 };

    PooledWorker(threadlayer::WorkerPool& pool, std::unique_ptr<NativeThread> thread)
        : pool_(pool), thread_(std::move(thread)) {}

    // Hands the LumoThread to this worker under the given worker name; false when the
    // worker has retired.
    bool offer(const Text& workerName, const std::shared_ptr<LumoThread>& lumo);
    // What the worker's system thread runs.
    void body();
    NativeThread& thread() { return *thread_; }

private:
    // The next LumoThread to run; none when the worker retires (no task within the
    // idle time).
    std::shared_ptr<LumoThread> awaitTask();
    // Back on the pool's idle stack after a task.
    void becomeIdle(const std::shared_ptr<PooledWorker>& self);
    // Out of both lists of the pool, for good.
    void leavePool(const std::shared_ptr<PooledWorker>& self);

    threadlayer::WorkerPool& pool_;
    std::unique_ptr<NativeThread> thread_;
    Monitor monitor_;  // guards lumo_ and state_
    std::shared_ptr<LumoThread> lumo_;
    State state_ = Idle;
};

namespace threadlayer {

struct WorkerPool {
    int32_t priority = kNormalPriority;
    Monitor monitor;
    std::vector<std::shared_ptr<PooledWorker>> all;
    std::vector<std::shared_ptr<PooledWorker>> idle;  // a stack: the last one idle goes first
    int64_t created = 0;
    int64_t handedOut = 0;

    // The most recently idle worker, or a new one whose system thread runs.
    std::shared_ptr<PooledWorker> take();
};

}  // namespace threadlayer

bool PooledWorker::offer(const Text& workerName, const std::shared_ptr<LumoThread>& lumo) {
    MonitorLock lock(monitor_);
    if (state_ == Retired) return false;
    if (state_ != Idle) failAssertion(Text(u"Not in waiting state"));
    thread_->rename(workerName);
    lumo_ = lumo;
    state_ = Assigned;
    monitor_.notify();
    return true;
}

std::shared_ptr<LumoThread> PooledWorker::awaitTask() {
    MonitorLock lock(monitor_);
    if (state_ == Idle) monitor_.wait(threadSettings().workerIdleMillis);
    if (state_ != Assigned) {
        state_ = Retired;
        return nullptr;
    }
    return lumo_;
}

void PooledWorker::becomeIdle(const std::shared_ptr<PooledWorker>& self) {
    {
        MonitorLock lock(monitor_);
        lumo_.reset();
        state_ = Idle;
    }
    MonitorLock lock(pool_.monitor);
    pool_.idle.push_back(self);
}

void PooledWorker::leavePool(const std::shared_ptr<PooledWorker>& self) {
    MonitorLock lock(pool_.monitor);
    auto drop = [&self](std::vector<std::shared_ptr<PooledWorker>>& list) {
        list.erase(std::remove(list.begin(), list.end(), self), list.end());
    };
    drop(pool_.idle);
    drop(pool_.all);
}

void PooledWorker::body() {
    std::shared_ptr<PooledWorker> self = shared_from_this();
    while (std::shared_ptr<LumoThread> lumo = awaitTask()) {
        lumo->runOn(*thread_);
        becomeIdle(self);
    }
    leavePool(self);
}

namespace threadlayer {
namespace {

std::atomic<WorkerPools*> g_pools{nullptr};

}  // namespace

std::shared_ptr<PooledWorker> WorkerPool::take() {
    MonitorLock lock(monitor);
    ++handedOut;
    if (!idle.empty()) {
        std::shared_ptr<PooledWorker> worker = std::move(idle.back());
        idle.pop_back();
        return worker;
    }
    // Workers are daemons whoever creates them.
    auto worker = std::make_shared<PooledWorker>(*this, systemThreads().newRecord(priority, true));
    all.push_back(worker);
    try {
        systemThreads().start(worker->thread(), [worker] { worker->body(); });
    } catch (...) {
        all.pop_back();
        throw;
    }
    ++created;
    return worker;
}

WorkerPools::WorkerPools() : pools_(new WorkerPool[kMaxPriority]) {
    for (int32_t i = 0; i < kMaxPriority; ++i) pools_[i].priority = i + 1;
}

WorkerPools::~WorkerPools() = default;

std::shared_ptr<PooledWorker> WorkerPools::run(const std::shared_ptr<LumoThread>& lumo, const Text& workerName) {
    WorkerPool& pool = pools_[lumo->priority() - 1];
    for (;;) {
        std::shared_ptr<PooledWorker> worker = pool.take();
        if (worker->offer(workerName, lumo)) return worker;
    }
}

PoolFigures WorkerPools::figures(int32_t priority) {
    if (priority < kMinPriority || priority > kMaxPriority)
        throw InvalidArgumentError(u"Thread priority " + decimalText(priority) + u" is not between 1 and 10");
    WorkerPool& pool = pools_[priority - 1];
    MonitorLock lock(pool.monitor);
    return {static_cast<int32_t>(pool.all.size()), static_cast<int32_t>(pool.idle.size()), pool.created,
            pool.handedOut};
}

WorkerPools& workerPools() {
    WorkerPools* pools = g_pools.load();
    if (pools == nullptr) throw ThreadStateError(Text(u"The thread layer has not been set up"));
    return *pools;
}

void setWorkerPools(WorkerPools* pools) {
    g_pools.store(pools);
}

}  // namespace threadlayer
}  // namespace kelvane
