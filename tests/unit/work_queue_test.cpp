#include "platform/work_queue.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/command_table.h"
#include "bridge/reply_text.h"
#include "support/app_bridge.h"
#include "support/main_loop.h"
#include "support/page_scripts.h"

namespace mrv {
namespace {

using namespace std::chrono_literals;

using test::scriptsOf;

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

// Tasks that keep their workers running for longer than the stall time (work, not a wait)
// get no extra threads: more threads would only compete for the same processors.
TEST(WorkQueue, ConcurrentRunningTasksStayOnTheEagerWorkers)
{
    WorkQueue q("t", WorkQueue::Kind::Concurrent);
    constexpr int kTasks = 5 * int(WorkQueue::kEagerThreads);
    std::atomic<int> done { 0 };
    for (int i = 0; i < kTasks; ++i) {
        q.post([&] {
            auto end = std::chrono::steady_clock::now() + 10 * WorkQueue::kStallTime;
            while (std::chrono::steady_clock::now() < end) { }
            done.fetch_add(1);
        });
    }
    for (int i = 0; i < 30000 && done.load() < kTasks; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(done.load(), kTasks);
    // A worker caught for a moment in a lock's wait may let one more start.
    EXPECT_LE(q.peakThreadCount(), WorkQueue::kEagerThreads + 2);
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

TEST(Routing, PicksThePlaceByName)
{
    struct Case {
        const char* op;
        RunsOn want;
    } cases[] = {
        { "cli", RunsOn::Q },
        { "monStart", RunsOn::MonQ },
        { "monRead", RunsOn::MonQ },
        { "monSend", RunsOn::MonQ },
        { "monStop", RunsOn::MonQ },
        { "monitorX", RunsOn::MonQ }, // unknown, answered behind the monitor commands
        { "mon", RunsOn::MonQ },
        { "Mon", RunsOn::FastQ },
        { "info", RunsOn::FastQ },
        { "write", RunsOn::FastQ },
        { "read", RunsOn::FastQ },
        { "ls", RunsOn::FastQ },
        { "usb", RunsOn::FastQ },
        { "cams", RunsOn::FastQ },
        { "camAsk", RunsOn::FastQ },
        { "CLI", RunsOn::FastQ },
        { "", RunsOn::FastQ },
        { "update", RunsOn::Main },
        { "openUrl", RunsOn::Main },
        { "openWork", RunsOn::Main },
        { "openPrefs", RunsOn::Main },
        { "shot", RunsOn::Main },
        { "cliStop", RunsOn::Main },
    };
    for (const auto& c : cases)
        EXPECT_EQ(runsOnFor(commandTable(), c.op), c.want) << c.op;
    // A main-thread name that reaches the queues (openUrl without a usable url) is unknown there.
    EXPECT_EQ(unknownRunsOn("openUrl"), RunsOn::FastQ);
}

TEST(BridgeReplies, RoutedCommandsReplyThroughTheMainLoop)
{
    test::AppBridge app { Config {} };
    std::vector<std::string> scripts;
    app.bridge.setEvaluator([&](const std::string& s) { scripts.push_back(s); });
    app.bridge.route("nope", { { "op", "nope" }, { "id", 7 } }, 7);
    app.bridge.route("monitorX", { { "op", "monitorX" } }, "0");
    app.bridge.route("shot", { { "op", "shot" } }, 8);
    ASSERT_TRUE(test::runMainUntil([&] { return scriptsOf(scripts).size() == 3; }));
    scripts = scriptsOf(scripts);
    std::sort(scripts.begin(), scripts.end());
    EXPECT_EQ(scripts[0], R"(window.__mrvRes && __mrvRes("0", {"error":"모르는 명령 monitorX","ok":false}))");
    EXPECT_EQ(scripts[1], R"(window.__mrvRes && __mrvRes("7", {"error":"모르는 명령 nope","ok":false}))");
    EXPECT_EQ(scripts[2], R"(window.__mrvRes && __mrvRes("8", {"error":"모르는 명령 shot","ok":false}))");
}

TEST(BridgeReplies, RepliesFromOneThreadKeepTheirOrderAndShareAnEvaluation)
{
    test::AppBridge app { Config {} };
    std::vector<std::string> evaluations;
    app.bridge.setEvaluator([&](const std::string& s) { evaluations.push_back(s); });
    for (int i = 0; i < 50; ++i) {
        app.bridge.post("step(" + std::to_string(i) + ")");
        app.bridge.reply(i, { { "ok", true } });
    }
    ASSERT_TRUE(test::runMainUntil([&] { return scriptsOf(evaluations).size() == 100; }));
    // Everything was waiting when the main loop came to it: one evaluation.
    EXPECT_EQ(evaluations.size(), 1u);
    std::vector<std::string> scripts = scriptsOf(evaluations);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(scripts[2 * i], "step(" + std::to_string(i) + ")");
        EXPECT_EQ(scripts[2 * i + 1], "window.__mrvRes && __mrvRes(\"" + std::to_string(i) + "\", {\"ok\":true})");
    }
}

// A main-loop task posted between replies runs between their evaluations, in its place.
TEST(BridgeReplies, TasksBetweenRepliesKeepTheirPlace)
{
    test::AppBridge app { Config {} };
    std::vector<std::string> seen;
    app.bridge.setEvaluator([&](const std::string& s) {
        for (const std::string& script : scriptsOf({ s }))
            seen.push_back(script);
        seen.push_back("|");
    });
    app.bridge.post("a()");
    app.bridge.post("b()");
    app.bridge.later([&] { seen.push_back("task"); });
    app.bridge.post("c()");
    ASSERT_TRUE(test::runMainUntil([&] { return seen.size() == 6; }));
    EXPECT_EQ(seen, (std::vector<std::string> { "a()", "b()", "|", "task", "c()", "|" }));
}

// A long reply goes to the page's channel in its place among the scripts; without one it
// goes as its script, still in its place.
TEST(BridgeReplies, LongRepliesKeepTheirPlace)
{
    const std::string text(kLongReplyBytes, 'x');
    for (bool channel : { true, false }) {
        SCOPED_TRACE(channel ? "a page with a channel" : "a page without one");
        test::AppBridge app { Config {} };
        std::vector<std::string> seen;
        app.bridge.setEvaluator([&](const std::string& s) {
            for (const std::string& script : scriptsOf({ s }))
                seen.push_back(script.size() > 200 ? "script of " + std::to_string(script.size()) : script);
        });
        app.bridge.setLongSender([&](LongReply&& r) {
            if (!channel)
                return false;
            seen.push_back(r.head + " " + std::to_string(r.texts.at(0).size()));
            return true;
        });
        app.bridge.post("a()");
        app.bridge.reply("w1", { { "ok", true }, { "out", text } });
        app.bridge.post("b()");
        app.bridge.reply("w2", { { "ok", true }, { "out", "short" } });
        ASSERT_TRUE(test::runMainUntil([&] { return seen.size() == 4; }));
        const std::string longOne = channel
            ? R"(["w1",{"ok":true},[["out",262144]]] 262144)"
            : "script of " + std::to_string(replyScript("w1", { { "ok", true }, { "out", text } }).size());
        EXPECT_EQ(seen,
            (std::vector<std::string> {
                "a()", longOne, "b()", R"(window.__mrvRes && __mrvRes("w2", {"ok":true,"out":"short"}))" }));
    }
}

// The replies of a turn's main-thread messages leave together when the turn ends, without
// another turn of the main loop; a reply from a worker meanwhile does not wait for that end.
TEST(BridgeReplies, HeldRepliesLeaveAtTheTurnsEndOrWithAWorkersReply)
{
    test::AppBridge app { Config {} };
    std::vector<std::string> evaluations;
    app.bridge.setEvaluator([&](const std::string& s) { evaluations.push_back(s); });

    app.bridge.holdReplies();
    app.bridge.receive("http://127.0.0.1", R"({"op":"nope","id":1})");
    app.bridge.receive("http://127.0.0.1", R"({"op":"nope","id":2})");
    test::runMainUntil([] { return false; }, 50ms);
    EXPECT_TRUE(evaluations.empty()) << "sent before the turn ended";
    app.bridge.sendHeldReplies();
    ASSERT_EQ(evaluations.size(), 1u) << "not sent at once, together, when the turn ended";
    EXPECT_EQ(scriptsOf(evaluations).size(), 2u);

    evaluations.clear();
    app.bridge.holdReplies();
    app.bridge.receive("http://127.0.0.1", R"({"op":"nope","id":3})");
    std::thread([&] { app.bridge.reply(4, { { "ok", true } }); }).join();
    ASSERT_TRUE(test::runMainUntil([&] { return scriptsOf(evaluations).size() == 2; }))
        << "the held reply and the worker's waited for the end of the turn";
    app.bridge.sendHeldReplies();
    test::runMainUntil([] { return false; }, 50ms);
    EXPECT_EQ(scriptsOf(evaluations).size(), 2u) << "a reply was sent twice";
}

// A backlog larger than one evaluation carries goes on in later evaluations, nothing lost.
TEST(BridgeReplies, ALongBacklogIsSplitAndComplete)
{
    test::AppBridge app { Config {} };
    std::vector<std::string> evaluations;
    app.bridge.setEvaluator([&](const std::string& s) { evaluations.push_back(s); });
    const std::string big(Bridge::kBatchBytes / 3, 'x');
    for (int i = 0; i < 10; ++i)
        app.bridge.post("'" + big + "';" + std::to_string(i));
    ASSERT_TRUE(test::runMainUntil([&] { return scriptsOf(evaluations).size() == 10; }));
    EXPECT_GE(evaluations.size(), 3u);
    std::vector<std::string> scripts = scriptsOf(evaluations);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(scripts[i].ends_with(";" + std::to_string(i)));
}

// A flood of main-loop work leaves room for input and drawing: a source of the toolkit's
// drawing priority runs long before the flood is done.
TEST(MainQueue, AFloodYieldsToDrawing)
{
    constexpr int kTasks = 200;
    int ran = 0;
    for (int i = 0; i < kTasks; ++i) {
        MainQueue::post([&] {
            std::this_thread::sleep_for(1ms);
            ++ran;
        });
    }
    int ranBeforeDrawing = -1;
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 20,
        +[](gpointer data) -> gboolean {
            auto* p = static_cast<std::pair<int*, int*>*>(data);
            *p->second = *p->first;
            return G_SOURCE_REMOVE;
        },
        new std::pair<int*, int*>(&ran, &ranBeforeDrawing),
        [](gpointer data) { delete static_cast<std::pair<int*, int*>*>(data); });
    ASSERT_TRUE(test::runMainUntil([&] { return ran == kTasks; }));
    EXPECT_GE(ranBeforeDrawing, 0);
    EXPECT_LT(ranBeforeDrawing, kTasks / 2);
}

// Drawing that never pauses (each frame slower than the display's interval) does not keep
// work waiting for good once a slow turn (a loaded machine) left it below drawing: a
// reply, such as the one a stopped build clears its busy state with, still gets through.
TEST(MainQueue, WorkLeftBehindRunsWhileDrawingNeverPauses)
{
    guint drawing = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 20,
        [](gpointer) -> gboolean {
            std::this_thread::sleep_for(5ms);
            return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
    for (int round = 0; round < 3; ++round) {
        auto ran = std::make_shared<int>(0); // outlives a test that gives up on the tasks
        MainQueue::post([ran] {
            std::this_thread::sleep_for(3 * MainQueue::kTurnBudget);
            ++*ran;
        });
        MainQueue::post([ran] { ++*ran; });
        EXPECT_TRUE(test::runMainUntil([&] { return *ran == 2; }, std::chrono::seconds(10)))
            << "round " << round << ": the task behind a slow one waited behind the drawing";
    }
    g_source_remove(drawing);
}

TEST(BridgeReplies, RepliesWithoutAViewAreDropped)
{
    test::AppBridge app { Config {} };
    app.bridge.reply(1, { { "ok", true } });
    bool later = false;
    MainQueue::post([&] { later = true; });
    EXPECT_TRUE(test::runMainUntil([&] { return later; }));
}

TEST(MainQueue, ClearDropsOnlyItsOwnersTasks)
{
    int mine = 0;
    int theirs = 0;
    int ownerless = 0;
    const int owner = 0;
    const int other = 0;
    MainQueue::post([&] { ++mine; }, &owner);
    MainQueue::post([&] { ++theirs; }, &other);
    MainQueue::post([&] { ++ownerless; });
    MainQueue::post([&] { ++mine; }, &owner);
    MainQueue::clear(&owner);
    ASSERT_TRUE(test::runMainUntil([&] { return theirs == 1 && ownerless == 1; }));
    bool later = false;
    MainQueue::post([&] { later = true; });
    ASSERT_TRUE(test::runMainUntil([&] { return later; }));
    EXPECT_EQ(mine, 0);
}

TEST(BridgeReplies, ShutdownLeavesOtherOwnersTasksQueued)
{
    auto app = std::make_unique<test::AppBridge>(Config {});
    std::vector<std::string> scripts;
    app->bridge.setEvaluator([&](const std::string& s) {
        for (std::string& one : scriptsOf(s))
            scripts.push_back(std::move(one));
    });
    app->bridge.reply(1, { { "ok", true } });
    bool updaterRan = false;
    MainQueue::post([&] { updaterRan = true; }, &updaterRan);
    app.reset(); // the bridge's reply refers to it and is dropped; the other task is not
    EXPECT_TRUE(test::runMainUntil([&] { return updaterRan; }));
    EXPECT_TRUE(scripts.empty());
}

} // namespace
} // namespace mrv
