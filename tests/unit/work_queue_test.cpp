#include "platform/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "app/app_del.h"
#include "support/main_loop.h"

namespace mrv {
namespace {

using namespace std::chrono_literals;

TEST(WorkQueue, SerialRunsOneAtATimeInOrder)
{
    WorkQueue q("t", WorkQueue::Kind::Serial);
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running { 0 };
    std::atomic<bool> overlapped { false };
    std::promise<void> done;
    for (int i = 0; i < 200; ++i) {
        q.post([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            {
                std::lock_guard lock(m);
                order.push_back(i);
            }
            running.fetch_sub(1);
            if (i == 199)
                done.set_value();
        });
    }
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(q.threadCount(), 1u);
}

// Blocking tasks never hold up later ones: every task must be running at once
// for any of them to finish.
TEST(WorkQueue, ConcurrentGrowsForBlockingTasks)
{
    WorkQueue q("t", WorkQueue::Kind::Concurrent);
    constexpr int kTasks = 12;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> finished { 0 };
    for (int i = 0; i < kTasks; ++i) {
        q.post([&] {
            std::unique_lock lock(m);
            ++arrived;
            cv.notify_all();
            cv.wait_for(lock, 10s, [&] { return arrived == kTasks; });
            if (arrived == kTasks)
                ++finished;
        });
    }
    {
        std::unique_lock lock(m);
        cv.wait_for(lock, 10s, [&] { return arrived == kTasks; });
    }
    q.shutdown();
    EXPECT_EQ(finished.load(), kTasks);
}

// A burst of quick tasks is served by a few workers, not a thread per task.
TEST(WorkQueue, ConcurrentBurstOfQuickTasksStartsFewThreads)
{
    WorkQueue q("t", WorkQueue::Kind::Concurrent);
    constexpr int kTasks = 3000;
    std::atomic<int> done { 0 };
    for (int i = 0; i < kTasks; ++i)
        q.post([&] { done.fetch_add(1); });
    for (int i = 0; i < 10000 && done.load() < kTasks; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(done.load(), kTasks);
    // Slack for a loaded machine that stalls every worker now and then.
    EXPECT_LE(q.peakThreadCount(), 64u);
}

// Once the eager workers are all blocked, the supervisor still adds workers, so a
// quick task is not held up behind long ones.
TEST(WorkQueue, ConcurrentQuickTaskPassesManyBlockedOnes)
{
    WorkQueue q("t", WorkQueue::Kind::Concurrent);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    constexpr size_t kBlocked = WorkQueue::kEagerThreads + 6;
    for (size_t i = 0; i < kBlocked; ++i) {
        q.post([&] {
            std::unique_lock lock(m);
            cv.wait_for(lock, 10s, [&] { return release; });
        });
    }
    std::promise<void> quick;
    q.post([&] { quick.set_value(); });
    EXPECT_EQ(quick.get_future().wait_for(5s), std::future_status::ready);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    q.shutdown();
}

TEST(WorkQueue, ShutdownDropsPendingJoinsRunningAndRefusesNew)
{
    WorkQueue q("t", WorkQueue::Kind::Serial);
    std::promise<void> started;
    std::atomic<bool> release { false };
    std::atomic<int> ran { 0 };
    q.post([&] {
        started.set_value();
        while (!release)
            std::this_thread::sleep_for(1ms);
        ++ran;
    });
    q.post([&] { ++ran; });
    started.get_future().wait();
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release = true;
    });
    q.shutdown();
    releaser.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(q.post([&] { ++ran; }));
    EXPECT_EQ(q.threadCount(), 0u);
}

TEST(WorkQueue, IdleConcurrentWorkersAreReusedAndBounded)
{
    WorkQueue q("t", WorkQueue::Kind::Concurrent);
    for (int round = 0; round < 50; ++round) {
        std::promise<void> p;
        q.post([&] { p.set_value(); });
        p.get_future().wait();
    }
    // At most the idle workers, one still returning from its last task, and one new one.
    EXPECT_LE(q.threadCount(), WorkQueue::kMaxIdle + 2);
}

TEST(MainQueue, RunsPostsFromAnyThreadInOrder)
{
    std::vector<int> order;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            MainQueue::post([&order, i] { order.push_back(i); });
    });
    poster.join();
    for (int i = 100; i < 110; ++i)
        MainQueue::post([&order, i] { order.push_back(i); });
    ASSERT_TRUE(test::runMainUntil([&] { return order.size() == 110; }));
    for (int i = 0; i < 110; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(Routing, PicksTheQueueByName)
{
    struct Case {
        const char* op;
        Route want;
    } cases[] = {
        { "cli", Route::Q },
        { "monStart", Route::MonQ },
        { "monitorX", Route::MonQ },
        { "mon", Route::MonQ },
        { "Mon", Route::FastQ },
        { "info", Route::FastQ },
        { "CLI", Route::FastQ },
        { "", Route::FastQ },
        { "openUrl", Route::FastQ },
    };
    for (const auto& c : cases)
        EXPECT_EQ(routeFor(c.op), c.want) << c.op;
}

TEST(AppDel, RoutedCommandsReplyThroughTheMainLoop)
{
    AppDel del { Config {} };
    std::vector<std::string> scripts;
    del.setEvaluator([&](const std::string& s) { scripts.push_back(s); });
    del.route("nope", { { "op", "nope" }, { "id", 7 } }, 7);
    del.route("monitorX", { { "op", "monitorX" } }, "0");
    ASSERT_TRUE(test::runMainUntil([&] { return scripts.size() == 2; }));
    std::sort(scripts.begin(), scripts.end());
    EXPECT_EQ(scripts[0], R"(window.__mrvRes && __mrvRes("0", {"error":"모르는 명령 monitorX","ok":false}))");
    EXPECT_EQ(scripts[1], R"(window.__mrvRes && __mrvRes("7", {"error":"모르는 명령 nope","ok":false}))");
}

TEST(AppDel, RepliesFromOneThreadKeepTheirOrder)
{
    AppDel del { Config {} };
    std::vector<std::string> scripts;
    del.setEvaluator([&](const std::string& s) { scripts.push_back(s); });
    for (int i = 0; i < 50; ++i)
        del.reply(i, { { "ok", true } });
    ASSERT_TRUE(test::runMainUntil([&] { return scripts.size() == 50; }));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(scripts[i], "window.__mrvRes && __mrvRes(\"" + std::to_string(i) + "\", {\"ok\":true})");
}

TEST(AppDel, RepliesWithoutAViewAreDropped)
{
    AppDel del { Config {} };
    del.reply(1, { { "ok", true } });
    bool later = false;
    MainQueue::post([&] { later = true; });
    EXPECT_TRUE(test::runMainUntil([&] { return later; }));
}

} // namespace
} // namespace mrv
