// The worker pools: one per priority 1..10, each with its daemon workers that run one
// LumoThread's task after another and retire after the idle time. The thread layer's
// second piece; LumoThread::start hands its task here.
#pragma once

#include <cstdint>
#include <memory>

#include "core/text.h"
#include "support/threads.h"

namespace kelvane::threadlayer {

struct WorkerPool;

class WorkerPools {
public:
    WorkerPools();
    ~WorkerPools();
    WorkerPools(const WorkerPools&) = delete;
    WorkerPools& operator=(const WorkerPools&) = delete;

    // Runs the LumoThread on a worker of the pool of its priority, which takes the name
    // `workerName`: the most recently idle one, or a new one. Returns the worker. A
    // failure to start a worker passes on.
    std::shared_ptr<PooledWorker> run(const std::shared_ptr<LumoThread>& lumo, const Text& workerName);
    PoolFigures figures(int32_t priority);

private:
    std::unique_ptr<WorkerPool[]> pools_;
};

// Made by initThreads, never destroyed; ThreadStateError before.
WorkerPools& workerPools();
void setWorkerPools(WorkerPools* pools);

}  // namespace kelvane::threadlayer
