// The serial monitor together with the commands and queues that share it: uploads that
// close and reopen it, status reports read while it starts and stops, and the whole path
// from a routed message to the reply script, down to the termination hook.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/info_command.h"
#include "bridge/tool_commands.h"
#include "camera/camera.h"
#include "monitor/monitor.h"
#include "platform/child_process.h"
#include "support/app_bridge.h"
#include "support/cli_call.h"
#include "support/commands.h"
#include "support/main_loop.h"
#include "support/page_scripts.h"
#include "support/pty_board.h"
#include "support/temp_dir.h"
#include "support/tool_bundle.h"

namespace mrv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::contains;
using test::eventually;
using test::PtyBoard;
using test::readMonitorUntil;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// A process that has been reaped (or never was) is gone.
bool gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The command line a process was started with.
Args commandLine(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    Args out;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\0', pos);
        if (end == std::string::npos)
            end = all.size();
        out.push_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// The six monitor arguments at the end of the command line of `pid`.
Args monitorArgs(pid_t pid)
{
    Args all = commandLine(pid);
    return all.size() < 6 ? all : Args(all.end() - 6, all.end());
}

Args expectedMonitorArgs(const std::string& port, int64_t baud)
{
    return { "monitor", "-p", port, "--config", "baudrate=" + std::to_string(baud), "--quiet" };
}

// Processes whose parent is this one, live or not yet reaped.
std::set<pid_t> childrenOfThisProcess()
{
    std::set<pid_t> out;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) state ppid ...": comm may hold anything, so read after its last ')'.
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self)
            out.insert(std::stoi(name));
    }
    return out;
}

size_t threadsOfThisProcess()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// A bundle with the stand-in tool in its resources, with what the tool saw of the port.
struct Bundle : test::ToolBundle {
    using ToolBundle::ToolBundle;
    // "free" or "busy": how the tool found the board's port while it ran; "" when it did not look.
    std::string portSeen() const
    {
        fs::path f = cfg.WORK / "cli-port";
        std::string s = fs::exists(f) ? test::readFile(f) : std::string();
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    void forgetRun() const
    {
        fs::remove(cfg.WORK / "cli-port");
        fs::remove(cfg.WORK / "cli-args");
        fs::remove(cfg.WORK / "cli-pid");
    }
};

BridgeMessage cliMsg(const Args& args)
{
    return BridgeMessage { { "op", "cli" }, { "args", args } };
}

// --- "cli" around the real monitor ------------------------------------------

class ToolCommandWithMonitor : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(board.ok()); }

    // Starts the monitor on the board and waits until its output flows.
    pid_t openMonitor(int64_t baud)
    {
        EXPECT_EQ(mon.start(s.tool().string(), board.path(), baud), std::nullopt);
        EXPECT_TRUE(board.write("ready\n"));
        EXPECT_EQ(readMonitorUntil(mon, contains("\n")), "ready\n");
        return mon.pid();
    }

    // The monitor runs on the board again: a child with the given rate that relays both ways.
    void expectRelaying(int64_t baud)
    {
        ASSERT_TRUE(mon.on());
        EXPECT_EQ(mon.port(), board.path());
        EXPECT_EQ(mon.baud(), baud);
        // Read once the tool has replaced the shell that starts it.
        Args args;
        EXPECT_TRUE(eventually([&] {
            return (args = monitorArgs(mon.pid())) == expectedMonitorArgs(board.path(), baud);
        })) << Json(args).dump();
        ASSERT_TRUE(board.write("again\n"));
        EXPECT_EQ(readMonitorUntil(mon, contains("\n")), "again\n");
        EXPECT_TRUE(mon.send("ping"));
        EXPECT_EQ(board.readUntil(contains("\n")), "ping\n");
    }

    Bundle s;
    PtyBoard board;
    Monitor mon;
};

TEST_F(ToolCommandWithMonitor, AnUploadFreesThePortAndReopensTheMonitorASecondAfter)
{
    Camera cam;
    CommandEnv env { s.cfg, mon, cam };
    test::Commands d(env);
    const pid_t before = openMonitor(115200);
    ASSERT_GT(before, 0);

    // Notes when the monitor is seen running again under a new child (the command returns
    // right after the reopen, so the watcher goes on until it has seen it, within a bound).
    const auto asked = Clock::now();
    Clock::time_point reopenedAt {};
    std::thread watcher([&] {
        while (Clock::now() - asked < 20s) {
            pid_t now = mon.pid();
            if (now > 0 && now != before) {
                reopenedAt = Clock::now();
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    CommandResult r = d.handle("cli", cliMsg({ "upload", "-p", board.path(), "--sleep=0.2" }));
    watcher.join();

    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["monitorReopened"], true);
    EXPECT_EQ(s.portSeen(), "free"); // the monitor let go of the port before the tool ran
    EXPECT_TRUE(gone(before));
    ASSERT_NE(reopenedAt, Clock::time_point {}) << "the monitor was not reopened";
    // Reopened only after the run and the pause, and not long after that.
    auto ran = std::chrono::milliseconds(r["ms"].get<int64_t>());
    EXPECT_GE(reopenedAt - asked, ran + kMonitorReopenDelay);
    EXPECT_LT(reopenedAt - asked, ran + kMonitorReopenDelay + 2s);
    expectRelaying(115200);
}

TEST_F(ToolCommandWithMonitor, EveryKindOfUploadReopensWhateverItsOutcome)
{
    const std::string port = board.path();
    struct Case {
        Args args;
        double timeout;
        int code;
        bool timedOut;
    } cases[] = {
        { { "compile", "--fqbn", "a:b:c", "-u", "-p", port, "sketch" }, 30, 0, false },
        { { "compile", "--upload", "-p", port, "--exit=1" }, 30, 1, false },
        { { "upload", "-p", port, "--sleep=30" }, 0.3, 15, true },
    };
    int64_t baud = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(Json(c.args).dump());
        s.forgetRun();
        baud *= 2;
        const pid_t before = openMonitor(baud);
        BridgeMessage msg = cliMsg(c.args);
        msg["timeout"] = c.timeout;
        CommandResult r = test::runCli(s.cfg, mon, msg, nullptr, 20ms);
        EXPECT_EQ(r["code"], c.code) << r.dump();
        EXPECT_EQ(r["timeout"], c.timedOut);
        EXPECT_EQ(r["ok"], c.code == 0);
        EXPECT_EQ(r["monitorReopened"], true);
        EXPECT_EQ(s.portSeen(), "free");
        EXPECT_TRUE(gone(before));
        expectRelaying(baud);
    }
}

TEST_F(ToolCommandWithMonitor, AnUploadWithoutARunningMonitorStartsNone)
{
    // Never started; started on a port that closed at once; stopped.
    enum class State { Idle, Ended, Stopped };
    for (State state : { State::Idle, State::Ended, State::Stopped }) {
        SCOPED_TRACE(static_cast<int>(state));
        s.forgetRun();
        Monitor fresh;
        std::string port;
        if (state == State::Ended) {
            port = "/dev/mrv-no-such-port";
            ASSERT_EQ(fresh.start(s.tool().string(), port, 57600), std::nullopt);
            ASSERT_TRUE(eventually([&] { return !fresh.on(); }));
        } else if (state == State::Stopped) {
            port = board.path();
            ASSERT_EQ(fresh.start(s.tool().string(), port, 57600), std::nullopt);
            fresh.stop();
        }
        CommandResult r = test::runCli(s.cfg, fresh, cliMsg({ "upload", "-p", board.path() }), nullptr, 20ms);
        EXPECT_EQ(r["ok"], true) << r.dump();
        EXPECT_FALSE(r.contains("monitorReopened"));
        EXPECT_EQ(s.portSeen(), "free");
        EXPECT_FALSE(fresh.on());
        EXPECT_EQ(fresh.pid(), -1);
        EXPECT_EQ(fresh.port(), port);
    }
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

TEST_F(ToolCommandWithMonitor, ACompileWithoutUploadLeavesTheMonitorOnThePort)
{
    const std::string port = board.path();
    const pid_t before = openMonitor(57600);
    for (const Args& args : { Args { "compile", "-p", port, "sketch" }, Args { "compile", "-ux", "-p", port },
             Args { "compile", "--upload=yes", "-p", port }, Args { "compile", "-p", port, "--exit=3" } }) {
        SCOPED_TRACE(Json(args).dump());
        s.forgetRun();
        CommandResult r = test::runCli(s.cfg, mon, cliMsg(args), nullptr, 20ms);
        EXPECT_EQ(r["ok"], r["code"] == 0) << r.dump();
        EXPECT_FALSE(r.contains("monitorReopened"));
        EXPECT_EQ(s.portSeen(), "busy"); // the monitor held the port the whole time
        EXPECT_EQ(mon.pid(), before);
    }
    expectRelaying(57600);
}

// --- Status reports while the monitor starts and stops ------------------------

// "info" on the concurrent queue, the monitor commands on their queue and uploads on the
// tool queue, all on one monitor at once. Every report must describe one real state: a
// port with the rate it was asked for, never the port of one start with the rate of another.
TEST(MonitorInfoConcurrency, ReportsStayConsistentWhileTheQueuesStartAndStopTheMonitor)
{
    PtyBoard a, b;
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    Bundle s;
    Monitor mon;
    Camera cam;
    CommandEnv env { s.cfg, mon, cam };
    test::Commands d(env);
    const std::map<std::string, int64_t> rateOf
        = { { "", Monitor::kDefaultBaud }, { a.path(), 9600 }, { b.path(), 115200 } };
    const std::string tool = s.tool().string();
    std::atomic<bool> done { false };
    std::atomic<int> reports { 0 };
    // A report describes one state of the monitor.
    auto expectOneState = [&](const Json& m) {
        ASSERT_TRUE(m["on"].is_boolean() && m["port"].is_string() && m["baud"].is_number_integer()) << m.dump();
        auto rate = rateOf.find(m["port"].get<std::string>());
        ASSERT_NE(rate, rateOf.end()) << m.dump();
        EXPECT_EQ(m["baud"], rate->second) << m.dump();
        EXPECT_FALSE(m["on"] == true && m["port"] == "") << m.dump();
    };

    // The monitor queue: starts on one port or the other, reads, sends, stops.
    std::thread monQ([&] {
        for (int i = 0; i < 30; ++i) {
            bool onA = i % 2 == 0;
            EXPECT_EQ(mon.start(tool, onA ? a.path() : b.path(), onA ? 9600 : 115200), std::nullopt);
            for (int k = 0; k < 5; ++k) {
                CommandResult r = d.handle("monRead", { { "op", "monRead" } });
                expectOneState(r);
                d.handle("monSend", { { "op", "monSend" }, { "text", "x" } });
                std::this_thread::sleep_for(2ms);
            }
            if (i % 3 == 0)
                d.handle("monStop", { { "op", "monStop" } });
        }
    });
    // The tool queue: uploads that close and reopen whatever monitor runs.
    std::thread q([&] {
        for (int i = 0; i < 12; ++i) {
            CommandResult r = test::runCli(s.cfg, mon, cliMsg({ "upload", "--sleep=0.01" }), nullptr, 5ms);
            EXPECT_TRUE(r.contains("code")) << r.dump();
        }
    });
    // The concurrent queue: reports, each with its own version query, and reports on a
    // machine without the tool, which come back at once and so read the monitor far more often.
    std::vector<std::thread> fastQ;
    for (int t = 0; t < 2; ++t) {
        fastQ.emplace_back([&] {
            while (!done) {
                CommandResult r = d.handle("info", { { "op", "info" } });
                expectOneState(r["monitor"]);
                EXPECT_EQ(r["cliVersion"], "{\"VersionString\":\"9.9.9-test\"}\n");
                ++reports;
            }
        });
    }
    Bundle bare(false);
    fastQ.emplace_back([&] {
        while (!done) {
            expectOneState(infoReport(bare.cfg, mon, 0, nullptr)["monitor"]);
            ++reports;
        }
    });
    // And the monitor's own status, read as the device report reads it.
    std::thread status([&] {
        while (!done) {
            Monitor::Status st = mon.status();
            auto rate = rateOf.find(st.port);
            ASSERT_NE(rate, rateOf.end()) << st.port;
            EXPECT_EQ(st.baud, rate->second) << st.port;
        }
    });
    monQ.join();
    q.join();
    done = true;
    for (auto& t : fastQ)
        t.join();
    status.join();
    mon.stop();

    EXPECT_GT(reports.load(), 0);
    EXPECT_FALSE(mon.on());
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

// --- The whole path through the application object ----------------------------

// The application object with the replies it sends to the page, read back as results.
class AppDelEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(board.ok());
        // A sanitizer runtime starts a helper thread of its own with the first thread, and
        // the first child that ends with the program starts the one thread that starts all
        // such children for the rest of the process; let both happen before counting.
        std::thread([] {}).join();
        SpawnSpec first;
        first.exe = "/bin/true";
        if (pid_t pid = spawnChild(first).pid; pid > 0)
            ::waitpid(pid, nullptr, 0);
        threadsBefore = threadsOfThisProcess();
        app = std::make_unique<test::AppBridge>(s.cfg);
        app->bridge.setEvaluator([this](const std::string& script) {
            for (const std::string& one : test::scriptsOf(script))
                replies.push_back(parse(one));
        });
    }

    void TearDown() override { app.reset(); }

    struct Reply {
        std::string id;
        Json result;
    };

    // `window.__mrvRes && __mrvRes("ID", RESULT)`, ID a string literal without escapes here.
    static Reply parse(const std::string& script)
    {
        const std::string head = "window.__mrvRes && __mrvRes(\"";
        EXPECT_TRUE(script.starts_with(head)) << script;
        size_t idEnd = script.find("\", ", head.size());
        EXPECT_NE(idEnd, std::string::npos) << script;
        EXPECT_EQ(script.back(), ')') << script;
        Reply r;
        r.id = script.substr(head.size(), idEnd - head.size());
        r.result = Json::parse(script.substr(idEnd + 3, script.size() - idEnd - 4), nullptr, false);
        return r;
    }

    // Routes op as the bridge would and returns its id.
    std::string post(const std::string& op, Json msg = Json::object())
    {
        std::string id = "r" + std::to_string(++lastId);
        msg["op"] = op;
        msg["id"] = id;
        app->bridge.route(op, msg, id);
        return id;
    }

    // The reply to `id`, waiting on the main loop for it.
    Json await(const std::string& id, std::chrono::milliseconds timeout = 20s)
    {
        const Reply* found = nullptr;
        test::runMainUntil(
            [&] {
                for (const Reply& r : replies) {
                    if (r.id == id)
                        found = &r;
                }
                return found != nullptr;
            },
            timeout);
        EXPECT_NE(found, nullptr) << "no reply to " << id;
        return found ? found->result : Json();
    }

    Json ask(const std::string& op, Json msg = Json::object()) { return await(post(op, std::move(msg))); }

    // Position of the reply to `id` among the replies so far.
    size_t orderOf(const std::string& id) const
    {
        for (size_t i = 0; i < replies.size(); ++i) {
            if (replies[i].id == id)
                return i;
        }
        return replies.size();
    }

    Bundle s;
    PtyBoard board;
    size_t threadsBefore = 0;
    std::unique_ptr<test::AppBridge> app;
    std::vector<Reply> replies;
    int lastId = 0;
};

TEST_F(AppDelEndToEnd, MonitorAndUploadThroughTheQueuesThenNothingOutlivesTerminate)
{
    Json started = ask("monStart", { { "port", board.path() }, { "baud", 57600 } });
    EXPECT_EQ(started,
        (Json { { "ok", true }, { "port", board.path() }, { "baud", 57600 }, { "text", "" }, { "error", "" } }));
    const pid_t first = app->del.mon.pid();
    ASSERT_GT(first, 0);

    ASSERT_TRUE(board.write("hello\n"));
    std::string text;
    ASSERT_TRUE(eventually([&] {
        text += ask("monRead")["text"].get<std::string>();
        return text == "hello\n";
    })) << text;

    // The upload holds the tool queue for over a second; the other queues answer meanwhile.
    std::string upload = post("cli", { { "args", { "upload", "-p", board.path(), "--sleep=0.2" } } });
    std::string info = post("info");
    std::string read = post("monRead");
    Json uploaded = await(upload);
    EXPECT_EQ(uploaded["ok"], true) << uploaded.dump();
    EXPECT_EQ(uploaded["monitorReopened"], true);
    EXPECT_EQ(s.portSeen(), "free");
    EXPECT_LT(orderOf(info), orderOf(upload));
    EXPECT_LT(orderOf(read), orderOf(upload));
    EXPECT_TRUE(gone(first));

    EXPECT_EQ(ask("monRead"),
        (Json { { "ok", true }, { "on", true }, { "port", board.path() }, { "baud", 57600 }, { "text", "" } }));
    Json report = ask("info");
    EXPECT_EQ(report["monitor"], (Json { { "on", true }, { "port", board.path() }, { "baud", 57600 } }));
    EXPECT_EQ(ask("monSend", { { "text", "LED 켜" } }), (Json { { "ok", true }, { "on", true } }));
    EXPECT_EQ(board.readUntil(contains("\n")), "LED 켜\n");

    const pid_t reopened = app->del.mon.pid();
    ASSERT_GT(reopened, 0);
    EXPECT_EQ(monitorArgs(reopened), expectedMonitorArgs(board.path(), 57600));
    EXPECT_EQ(ask("monStop"), (Json { { "ok", true } }));
    EXPECT_TRUE(gone(reopened));
    EXPECT_EQ(ask("monRead")["on"], false);

    // Running again when the program ends.
    ASSERT_EQ(ask("monStart", { { "port", board.path() } })["ok"], true);
    const pid_t last = app->del.mon.pid();
    ASSERT_GT(last, 0);
    app->bridge.shutdown();
    EXPECT_TRUE(gone(last));
    EXPECT_FALSE(app->del.mon.on());
    EXPECT_EQ(app->bridge.q.threadCount() + app->bridge.monQ.threadCount() + app->bridge.fastQ.threadCount(), 0u);
    EXPECT_TRUE(childrenOfThisProcess().empty());
    app.reset();
    EXPECT_TRUE(eventually([&] { return threadsOfThisProcess() == threadsBefore; }))
        << threadsOfThisProcess() << " threads, " << threadsBefore << " before";
}

TEST_F(AppDelEndToEnd, TerminateDuringAnUploadLeavesTheMonitorClosed)
{
    ASSERT_EQ(ask("monStart", { { "port", board.path() } })["ok"], true);
    const pid_t monitor = app->del.mon.pid();
    post("cli", { { "args", { "upload", "-p", board.path(), "--sleep=600" } } });
    // Wait (bounded) until the tool runs: the monitor has been closed for it by then.
    fs::path pidFile = s.cfg.WORK / "cli-pid";
    ASSERT_TRUE(eventually([&] { return fs::exists(pidFile) && !test::readFile(pidFile).empty(); }));
    const pid_t tool = std::stoi(test::readFile(pidFile));
    EXPECT_TRUE(gone(monitor));

    // Returns only once the ten-minute upload has been ended and its queue joined.
    app->bridge.shutdown();
    EXPECT_TRUE(gone(tool));
    EXPECT_FALSE(app->del.mon.on());
    EXPECT_EQ(app->del.mon.pid(), -1);
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

TEST_F(AppDelEndToEnd, TerminateWhileAStartSettlesEndsTheNewChild)
{
    post("monStart", { { "port", board.path() } });
    // The child is launched; the command still waits to see whether it stays up.
    ASSERT_TRUE(eventually([&] { return app->del.mon.pid() > 0; }));
    const pid_t child = app->del.mon.pid();
    app->bridge.shutdown();
    EXPECT_TRUE(gone(child));
    EXPECT_FALSE(app->del.mon.on());
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

} // namespace
} // namespace mrv
