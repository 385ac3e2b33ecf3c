#include "platform/WorkerPool.h"

#include <algorithm>
#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessora {

namespace {

inline void cpuRelax() {
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

constexpr auto kSpinTime = std::chrono::microseconds(200);

thread_local int currentParticipant = 0;

} // namespace

WorkerPool::WorkerPool(int participants) {
    if (participants <= 0) participants = int(std::max(1u, std::thread::hardware_concurrency()));
    threads_.reserve(std::size_t(participants - 1));
    for (int i = 1; i < participants; ++i)
        threads_.emplace_back([this, i] {
            currentParticipant = i;
            workerLoop();
        });
}

int WorkerPool::participant() {
    return currentParticipant;
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quitting_ = true;
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void WorkerPool::takeParts() {
    for (;;) {
        const int index = nextPart_.fetch_add(1, std::memory_order_relaxed);
        if (index >= parts_) return;
        (*part_)(index);
        if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
    }
}

void WorkerPool::workerLoop() {
    std::uint64_t seen = 0;
    for (;;) {
        // Spin for a moment, then sleep until the next loop.
        const auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
        while (generation_.load(std::memory_order_acquire) == seen &&
               std::chrono::steady_clock::now() < spinUntil)
            for (int i = 0; i < 64; ++i)
                cpuRelax();
        if (generation_.load(std::memory_order_acquire) == seen) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
        }
        {
            // The loop's parameters are read under the lock run() wrote them under.
            std::lock_guard<std::mutex> lock(mutex_);
            seen = generation_.load(std::memory_order_acquire);
            if (quitting_) return;
            busyWorkers_.fetch_add(1, std::memory_order_acq_rel);
        }
        takeParts();
        busyWorkers_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void WorkerPool::run(int parts, const std::function<void(int)>& part) {
    if (parts <= 0) return;
    if (threads_.empty() || parts == 1) {
        for (int i = 0; i < parts; ++i)
            part(i);
        return;
    }
    // Workers join a loop only under the lock, so with none of them inside one (checked
    // under the lock too) this loop's parameters can be set without anyone reading them.
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (busyWorkers_.load(std::memory_order_acquire) == 0) {
            parts_ = parts;
            part_ = &part;
            nextPart_.store(0, std::memory_order_relaxed);
            unfinished_.store(parts, std::memory_order_relaxed);
            generation_.fetch_add(1, std::memory_order_release);
            break;
        }
        lock.unlock();
        cpuRelax();
    }
    wake_.notify_all();
    takeParts();
    // Spin while the last parts finish, then sleep.
    const auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
    while (unfinished_.load(std::memory_order_acquire) != 0 &&
           std::chrono::steady_clock::now() < spinUntil)
        cpuRelax();
    if (unfinished_.load(std::memory_order_acquire) != 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return unfinished_.load(std::memory_order_acquire) == 0; });
    }
    // No worker touches part_ after its last part: takeParts() returns on an index past
    // the end, which it reads before calling anything.
    while (busyWorkers_.load(std::memory_order_acquire) != 0)
        cpuRelax();
}

} // namespace tessora
