#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The work queue of a pyramid export: tiles are independent, so their encoding and
// writing run on worker threads while the export goes on rendering. The queue is bounded,
// so a fast producer waits rather than holding many sections' tiles in memory.

namespace tessora {

class ZoomPyramidQueue {
public:
    // `threads` workers (0: one per hardware thread). With one, tasks run at once on the
    // submitting thread and no worker is started: the plain sequential order.
    explicit ZoomPyramidQueue(int threads = 0);
    ~ZoomPyramidQueue(); // finishes the tasks already submitted
    ZoomPyramidQueue(const ZoomPyramidQueue&) = delete;
    ZoomPyramidQueue& operator=(const ZoomPyramidQueue&) = delete;

    // Queues a task, waiting while the queue is full. Tasks must not submit tasks.
    void submit(std::function<void()> task);
    // Returns once every task submitted so far has run.
    void wait();

private:
    void workerLoop();

    size_t capacity_ = 0;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable taskReady_;
    std::condition_variable spaceFree_;
    std::condition_variable allDone_;
    std::deque<std::function<void()>> tasks_;
    size_t running_ = 0;
    bool quitting_ = false;
};

} // namespace tessora
