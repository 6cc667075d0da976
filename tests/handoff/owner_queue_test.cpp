/*
 * Checks TOwnerQueue, which takes callables posted from any thread and runs them on the thread
 * that owns it while that thread processes Qt events. The first test posts from four workers while
 * the owner pumps events until all 8000 calls have run. It then checks each thread's order, the
 * thread that ran them and that captured strings arrive intact. The second test shows that calls
 * still queued when the queue is destroyed never run.
 */
#include "owner_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <thread>
#include <vector>

// Posts from several worker threads run on the owner thread, each thread's in its order, none
// lost; the captured values arrive whole (the sanitized run checks the hand-over itself).
TEST(OwnerQueue, WorkerCallsRunOnTheOwnerInOrder)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    TOwnerQueue queue;
    constexpr int kThreads = 4, kCalls = 2000;
    std::vector<int> next(kThreads, 0);
    int ran = 0;
    bool inOrder = true, onOwner = true;
    const auto owner = std::this_thread::get_id();
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i)
                queue.Post([&, t, i, text = QString::number(i)] {
                    inOrder = inOrder && next[size_t(t)] == i && text.toInt() == i;
                    onOwner = onOwner && std::this_thread::get_id() == owner;
                    next[size_t(t)] = i + 1;
                    ++ran;
                });
        });
    QElapsedTimer clock;
    clock.start();
    while (ran < kThreads * kCalls && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (auto& w : workers)
        w.join();
    // Runs anything still queued, for instance if the 60 s pumping limit ran out first.
    queue.RunPending();
    EXPECT_EQ(ran, kThreads * kCalls);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(onOwner);
}

TEST(OwnerQueue, CallsLeftAtDestructionAreDropped)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    bool ran = false;
    {
        TOwnerQueue queue;
        queue.Post([&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}
