/*
 * Runs submitted tasks on a fixed set of threads sharing one mutex-guarded deque, or directly
 * inside submit() when there is just one worker. A task goes from submit() into the deque and on
 * to a worker, which runs it with the mutex released. wait() sleeps until the deque is empty and
 * running_, the number of tasks taken but unfinished, is zero.
 */
#include "export/ZoomPyramidQueue.h"

#include <algorithm>

namespace tessora {

ZoomPyramidQueue::ZoomPyramidQueue(int threads) {
    const int workers =
        threads > 0 ? threads : int(std::max(1u, std::thread::hardware_concurrency()));
    // A few tasks a worker keep every worker busy while the producer prepares the next ones.
    capacity_ = size_t(4 * workers);
    if (workers == 1) return;
    workers_.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

ZoomPyramidQueue::~ZoomPyramidQueue() {
    wait();
    {
        // Set under the mutex, so a worker between testing its condition and falling asleep cannot
        // miss the wake-up.
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    taskReady_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void ZoomPyramidQueue::submit(std::function<void()> task) {
    if (workers_.empty()) {
        task();
        return;
    }
    {
        std::unique_lock lock(mutex_);
        spaceFree_.wait(lock, [this] { return tasks_.size() < capacity_; });
        tasks_.push_back(std::move(task));
    }
    taskReady_.notify_one();
}

void ZoomPyramidQueue::wait() {
    std::unique_lock lock(mutex_);
    allDone_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
}

void ZoomPyramidQueue::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        taskReady_.wait(lock, [this] { return quitting_ || !tasks_.empty(); });
        if (tasks_.empty()) return; // quitting with nothing left
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // Counted under the lock that popped the task, so wait() cannot take an empty deque for
        // finished work.
        ++running_;
        lock.unlock();
        spaceFree_.notify_one();
        task();
        task = nullptr; // release what the task holds before reporting it done
        lock.lock();
        --running_;
        if (tasks_.empty() && running_ == 0) allDone_.notify_all();
    }
}

} // namespace tessora
