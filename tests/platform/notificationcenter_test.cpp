/*
 * Checks how a notification center picks and calls its observers: by name, by an optional sender
 * address, and in order of registration. Each test but the last builds its own center, registers
 * lambdas that write into local variables, posts, and compares what they recorded. A post calls
 * its handlers before it returns, so the results can be read straight afterwards without an event
 * loop. Removal is covered by id and through tokens, from within a running handler and while other
 * threads post.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

using tessora::Notification;
using tessora::NotificationCenter;
using tessora::ObserverToken;

namespace {

const QString kName = QStringLiteral("ProcedureProgressPercent");
const QString kOther = QStringLiteral("ProcedureProgressStopped");

TEST(NotificationCenter, SenderFilterSelectsWhichObserversRun) {
    NotificationCenter center;
    // Both hold 0: a sender is told apart by its address and not by its value, so two equal ints
    // serve as different senders.
    const int senderA = 0, senderB = 0;
    QStringList calls;
    // Registered without a sender, so it hears the name from whoever posts it; "any" therefore
    // stands in each expected list below.
    center.addObserver(kName, [&](const Notification&) { calls << QStringLiteral("any"); });
    center.addObserver(
        kName, [&](const Notification&) { calls << QStringLiteral("A"); }, &senderA);
    center.addObserver(kOther, [&](const Notification&) { calls << QStringLiteral("other"); });

    struct Case {
        const void* sender;
        QStringList expected;
    };
    const Case cases[] = {
        {nullptr, {QStringLiteral("any")}},
        {&senderA, {QStringLiteral("any"), QStringLiteral("A")}},
        {&senderB, {QStringLiteral("any")}},
    };
    for (const Case& c : cases) {
        calls.clear();
        center.postNotification(kName, {}, c.sender);
        EXPECT_EQ(calls, c.expected) << "sender " << c.sender;
    }
    calls.clear();
    center.postNotification(QStringLiteral("NobodyListens"));
    EXPECT_TRUE(calls.isEmpty());
}

TEST(NotificationCenter, DeliversNameObjectAndSenderInRegistrationOrder) {
    NotificationCenter center;
    const int sender = 0;
    std::vector<int> order;
    Notification seen;
    for (int i = 0; i < 3; ++i)
        center.addObserver(kName, [&, i](const Notification& n) {
            order.push_back(i);
            // The three handlers overwrite the same copy, so after a post it holds what the last
            // one received.
            seen = n;
        });

    center.postNotification(kName, QStringLiteral("/pictures/a.jpg"), &sender);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(seen.name, kName);
    EXPECT_EQ(seen.object.toString(), QStringLiteral("/pictures/a.jpg"));
    EXPECT_EQ(seen.sender, &sender);

    center.postNotification(kName, 0.75);
    EXPECT_DOUBLE_EQ(seen.object.toDouble(), 0.75);
    // A post without an object hands over an invalid QVariant, not the 0.75 left from the post
    // before.
    center.postNotification(kName);
    EXPECT_FALSE(seen.object.isValid());
}

TEST(NotificationCenter, RemovedObserversAndTokensStopReceiving) {
    NotificationCenter center;
    int plain = 0, scoped = 0, moved = 0;
    const auto id = center.addObserver(kName, [&](const Notification&) { ++plain; });
    EXPECT_NE(id, 0u);
    // Lives outside the block so that the registration moved into it outlasts both inner tokens.
    // Being declared after center, it is also destroyed before it.
    ObserverToken movedTo;
    {
        ObserverToken token =
            tessora::observeNotification(center, kName, [&](const Notification&) { ++scoped; });
        ObserverToken source =
            tessora::observeNotification(center, kName, [&](const Notification&) { ++moved; });
        movedTo = std::move(source);
        // The emptied token must have given up the registration, or its destructor at the end of
        // the block would remove the observer that movedTo now owns.
        EXPECT_FALSE(source.isActive());
        center.postNotification(kName);
    }
    // The post inside the block reached all three observers. This one finds two, which leaves
    // plain at 2, scoped at 1 and moved at 2.
    center.postNotification(kName);
    EXPECT_EQ(scoped, 1); // removed when its token went out of scope
    EXPECT_EQ(moved, 2);  // the moved-to token still owns it

    center.removeObserver(id);
    center.removeObserver(id);   // twice: ignored
    center.removeObserver(9999); // unknown: ignored
    movedTo.reset();
    center.postNotification(kName);
    EXPECT_EQ(plain, 2);
    EXPECT_EQ(moved, 2);
}

TEST(NotificationCenter, HandlersMayAddRemoveAndPostReentrantly) {
    NotificationCenter center;
    int once = 0, victim = 0, late = 0, nested = 0;
    // Declared ahead of the handlers, which capture them by reference: addObserver returns the id
    // after the lambda is made, but before the first post runs it.
    NotificationCenter::ObserverId onceId = 0, victimId = 0;
    bool added = false;

    onceId = center.addObserver(kName, [&](const Notification&) {
        ++once;
        center.removeObserver(onceId); // itself, while it runs
        center.removeObserver(victimId);
        // Limits the registration to the first run, so that late counts a single observer.
        if (!added) {
            added = true;
            center.addObserver(kName, [&](const Notification&) { ++late; });
        }
        center.postNotification(kOther); // nested post on the same thread
    });
    victimId = center.addObserver(kName, [&](const Notification&) { ++victim; });
    center.addObserver(kOther, [&](const Notification&) { ++nested; });

    center.postNotification(kName);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(victim, 0); // removed earlier in the same post: never called
    EXPECT_EQ(late, 0);   // added during the post: from the next post on
    EXPECT_EQ(nested, 1);

    // Only the observer added during the first post still listens to kName, so late rises to 1 and
    // once stays at 1.
    center.postNotification(kName);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(late, 1);
}

TEST(NotificationCenter, PostsFromSeveralThreadsWhileObserversChange) {
    NotificationCenter center;
    constexpr int kThreads = 8;
    constexpr int kPosts = 2000;
    std::atomic<int> received{0};
    std::atomic<int> wrongThread{0};
    center.addObserver(kName, [&](const Notification& n) {
        ++received;
        // Handlers run synchronously on the thread that posts.
        if (n.object.value<quint64>() !=
            quint64(std::hash<std::thread::id>()(std::this_thread::get_id())))
            ++wrongThread;
    });

    std::atomic<bool> stop{false};
    // Each pass registers an observer and removes it again as the token leaves scope, so the set
    // of observers keeps changing while the posters run. Its empty handler adds nothing to
    // received.
    std::thread churn([&] {
        while (!stop) {
            ObserverToken token =
                tessora::observeNotification(center, kName, [](const Notification&) {});
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&] {
            // The posting thread's id hash travels as the object, so the handler can compare it
            // with the thread it runs on.
            const quint64 self = std::hash<std::thread::id>()(std::this_thread::get_id());
            for (int i = 0; i < kPosts; ++i)
                center.postNotification(kName, QVariant::fromValue(self));
        });
    for (auto& poster : posters)
        poster.join();
    // Set only after the posters are joined, so that observers can come and go for the whole of
    // the posting.
    stop = true;
    churn.join();

    // 8 threads with 2000 posts each must give exactly 16000 calls: none lost and none doubled by
    // the changes alongside.
    EXPECT_EQ(received.load(), kThreads * kPosts);
    EXPECT_EQ(wrongThread.load(), 0);
}

TEST(NotificationCenter, DefaultCenterIsOneInstance) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    // The default center outlives this test while the handler refers to a local. The token removes
    // the observer at the end of the scope, before that reference would dangle.
    ObserverToken token = tessora::observeNotification(NotificationCenter::defaultCenter(),
                                                       QStringLiteral("TessoraTestOnly"),
                                                       [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter().postNotification(QStringLiteral("TessoraTestOnly"));
    EXPECT_EQ(calls, 1);
}

} // namespace
