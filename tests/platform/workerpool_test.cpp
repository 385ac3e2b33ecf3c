#include "platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace tessora;

// Loops keep things of their own per participant (a painter each, say), so a participant's
// number must stay with one thread, differ between threads and stay below the count.
TEST(WorkerPool, EachThreadRunsAsOneParticipant) {
    WorkerPool pool(4);
    std::mutex mutex;
    std::map<std::thread::id, std::set<int>> seen;
    for (int loop = 0; loop < 50; ++loop)
        pool.run(64, [&](int) {
            const int participant = WorkerPool::participant();
            std::this_thread::yield();
            std::lock_guard<std::mutex> lock(mutex);
            seen[std::this_thread::get_id()].insert(participant);
        });
    std::set<int> numbers;
    for (const auto& [thread, participants] : seen) {
        ASSERT_EQ(participants.size(), 1u);
        const int participant = *participants.begin();
        EXPECT_GE(participant, 0);
        EXPECT_LT(participant, pool.participants());
        EXPECT_TRUE(numbers.insert(participant).second) << "two threads as " << participant;
    }
    // The caller takes parts too (unless the workers were quicker to every one of them).
    if (seen.count(std::this_thread::get_id())) {
        EXPECT_EQ(seen[std::this_thread::get_id()], std::set<int>{0});
    }
    EXPECT_EQ(WorkerPool::participant(), 0);
}
