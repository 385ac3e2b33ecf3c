#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessora {

// A small persistent pool for short parallel loops, such as the records of one tile.
// run() hands parts 0 to parts - 1 out to the pool's threads and the calling thread,
// which takes part, and returns when every part is done. Between loops the threads spin
// briefly before they sleep, since the next loop usually follows within microseconds.
//
// One run() at a time: a pool belongs to one caller thread.
class WorkerPool {
public:
    // `participants` threads work on each loop, the caller included (at least 1; 0 means
    // one per hardware thread).
    explicit WorkerPool(int participants = 0);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int participants() const { return int(threads_.size()) + 1; }

    // Within a part: which of the participants runs it, from 0 (the caller) to
    // participants() - 1, fixed for each thread while the pool lives, so that a loop can
    // keep things of its own per participant. 0 on any thread that is no pool's worker.
    static int participant();

    // Calls part(index) once for every index in [0, parts); the calls run concurrently on
    // unspecified threads, so `part` writes only to what belongs to its index.
    void run(int parts, const std::function<void(int)>& part);

private:
    void workerLoop();
    void takeParts();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> nextPart_{0};
    std::atomic<int> unfinished_{0};
    std::atomic<int> busyWorkers_{0};
    int parts_ = 0;
    const std::function<void(int)>* part_ = nullptr;
    bool quitting_ = false;
};

} // namespace tessora
