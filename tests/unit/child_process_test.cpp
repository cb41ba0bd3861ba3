#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process_watch.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ScopedTempDir;

// Long enough for a signal sent at a thread's or program's end to have arrived.
constexpr auto kSettle = 300ms;

/// Waits (bounded) for our child `pid` to end and returns its wait status; kills it first
/// when it has not ended within `limit`.
int reap(pid_t pid, std::chrono::milliseconds limit = 10s)
{
    auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return status;
}

pid_t readPid(const fs::path& file)
{
    for (int i = 0; i < 1000 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(10ms);
    std::ifstream in(file);
    pid_t pid = -1;
    in >> pid;
    return pid;
}

TEST(ChildProcessEnd, ChildrenEndWithTheProgramHoweverItEnds)
{
    // A monitor tool that never reads its input, so closing that input when the program
    // dies does not end it: only the system's kill can.
    ScopedTempDir tools;
    const fs::path deaf = tools.path() / "deaf-tool";
    test::writeFile(deaf, "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(deaf, static_cast<fs::perms>(0755));
    struct Case {
        const char* what;
        std::vector<std::string> args; ///< the probe's mode and its arguments after the folder
        bool crash; ///< the probe aborts itself instead of being killed
        bool childStays; ///< the child must outlive the probe
    } cases[] = {
        { "tool run, program killed", { "run" }, false, false },
        { "tool run, program crashed", { "run" }, true, false },
        { "monitor started from a thread that ended, program killed", { "monitor", deaf.string(), "/dev/null" }, false,
            false },
        { "monitor, program crashed", { "monitor", deaf.string(), "/dev/null" }, true, false },
        { "detached child, program killed", { "detached" }, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        SpawnSpec spec;
        spec.exe = MRV_CHILD_PROBE;
        spec.args = { c.args[0], dir.path().string() };
        spec.args.insert(spec.args.end(), c.args.begin() + 1, c.args.end());
        if (c.crash)
            spec.args.push_back("abort");
        spec.env = environWithPath("/usr/bin:/bin");
        pid_t probe = spawnChild(spec).pid;
        ASSERT_GT(probe, 0);
        pid_t child = readPid(dir.path() / "pid");
        if (child <= 0) {
            reap(probe, 0ms);
            FAIL() << "the probe started no child";
        }
        if (!c.crash) {
            // The child lives on while the program does, whichever thread started it.
            std::this_thread::sleep_for(kSettle);
            EXPECT_FALSE(test::processGone(child));
            ::kill(probe, SIGKILL);
        }
        int status = reap(probe);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.crash ? SIGABRT : SIGKILL);
        if (c.childStays) {
            std::this_thread::sleep_for(kSettle);
            EXPECT_FALSE(test::processGone(child));
            ::kill(child, SIGKILL);
        } else {
            bool gone = test::waitGone(child, 5s);
            EXPECT_TRUE(gone);
            if (!gone)
                ::kill(child, SIGKILL);
        }
    }
}

TEST(ChildProcessEnd, TheToolsOwnChildrenEndWithTheProgramToo)
{
    // The tool has started two children: one in its process group, one that left it.
    for (bool crash : { false, true }) {
        SCOPED_TRACE(crash ? "program crashed" : "program killed");
        ScopedTempDir dir;
        SpawnSpec spec;
        spec.exe = MRV_CHILD_PROBE;
        spec.args = { "tree", dir.path().string() };
        if (crash)
            spec.args.push_back("abort");
        spec.env = environWithPath("/usr/bin:/bin");
        pid_t probe = spawnChild(spec).pid;
        ASSERT_GT(probe, 0);
        pid_t tool = readPid(dir.path() / "pid");
        std::vector<pid_t> kids;
        {
            std::ifstream in(dir.path() / "kids");
            for (pid_t k; in >> k;)
                kids.push_back(k);
        }
        if (tool <= 0 || kids.size() != 2) {
            ::kill(probe, SIGKILL);
            reap(probe);
            FAIL() << "the probe's tool did not start its children";
        }
        if (!crash)
            ::kill(probe, SIGKILL);
        reap(probe);
        for (pid_t p : { tool, kids[0], kids[1] }) {
            bool gone = test::waitGone(p, 5s);
            EXPECT_TRUE(gone) << p;
            if (!gone)
                ::kill(p, SIGKILL);
        }
    }
}

TEST(ChildProcessEnd, OnlyAChildOfTheCallingThreadEndsWithThatThread)
{
    struct Case {
        SpawnSpec::EndWith endWith;
        bool endsWithThread;
    } cases[] = {
        { SpawnSpec::EndWith::Program, false },
        { SpawnSpec::EndWith::CallingThread, true },
        { SpawnSpec::EndWith::Nothing, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.endWith));
        SpawnSpec spec;
        spec.exe = "/bin/sleep";
        spec.args = { "30" };
        spec.endWith = c.endWith;
        SpawnResult r;
        std::thread([&] { r = spawnChild(spec); }).join();
        ASSERT_GT(r.pid, 0);
        std::this_thread::sleep_for(kSettle);
        int status = 0;
        if (c.endsWithThread) {
            status = reap(r.pid, 5s);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else {
            EXPECT_EQ(::waitpid(r.pid, &status, WNOHANG), 0);
            ::kill(r.pid, SIGKILL);
            reap(r.pid);
        }
    }
}

TEST(ChildProcessEnd, LaunchFailuresGiveTheSystemsErrorWhicheverThreadStarts)
{
    ScopedTempDir dir;
    struct Case {
        std::string exe;
        std::optional<fs::path> cwd;
        int error;
    } cases[] = {
        { (dir.path() / "missing").string(), std::nullopt, ENOENT },
        { dir.path().string(), std::nullopt, EACCES },
        { "/bin/true", dir.path() / "missing", ENOENT },
    };
    for (auto endWith : { SpawnSpec::EndWith::Program, SpawnSpec::EndWith::CallingThread }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.exe);
            SpawnSpec spec;
            spec.exe = c.exe;
            spec.cwd = c.cwd;
            spec.endWith = endWith;
            SpawnResult r = spawnChild(spec);
            EXPECT_EQ(r.pid, -1);
            EXPECT_EQ(r.error, c.error);
        }
    }
}

// A shell child in its own group, as the runner and the monitor start theirs.
ChildHandle startShell(const std::string& script, bool ownGroup = true)
{
    SpawnSpec spec;
    spec.exe = "/bin/sh";
    spec.args = { "-c", script };
    spec.env = environWithPath("/usr/bin:/bin");
    spec.newProcessGroup = ownGroup;
    spec.endWith = SpawnSpec::EndWith::CallingThread;
    SpawnResult r = spawnChild(spec);
    EXPECT_GT(r.pid, 0) << r.error;
    return ChildHandle(std::move(r));
}

TEST(ChildProcessHandle, StopEndsAChildWithTheTerminateSignalOrKillsItAfterTheGrace)
{
    constexpr auto kGrace = 400ms;
    struct Case {
        const char* what;
        std::string script;
        int code; ///< what the child ends with
        bool waitsOutGrace;
    } cases[] = {
        { "ends on the terminate signal", "", SIGTERM, false },
        // An ignored signal stays ignored across exec, so sleep ignores it too.
        { "ignores the terminate signal", "trap '' TERM", SIGKILL, true },
        { "ends on its own terminate handler", "trap 'exit 3' TERM", 3, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        const fs::path ready = dir.path() / "ready";
        // "ready" once the trap is set; the handler runs only once the wait is interrupted.
        ChildHandle child = startShell(c.script + "\n: > " + ready.string() + "; sleep 30 & wait");
        ASSERT_TRUE(child);
        for (int i = 0; i < 1000 && !fs::exists(ready); ++i)
            std::this_thread::sleep_for(10ms);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(child.stop(kGrace));
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_TRUE(child.reaped());
        EXPECT_EQ(child.code(), c.code);
        if (c.waitsOutGrace)
            EXPECT_GE(took, kGrace);
        else
            EXPECT_LT(took, kGrace);
    }
}

TEST(ChildProcessHandle, StoppingEndsTheChildsWholeGroup)
{
    // The grandchild holds no pipe: only the group's signal ends it. The child ignores the
    // terminate signal, so the kill signal goes to the group as well.
    ScopedTempDir dir;
    const fs::path pidFile = dir.path() / "pid";
    // The pid is written once the trap is set.
    ChildHandle child = startShell("sleep 30 & trap '' TERM; echo $! > " + pidFile.string() + ".tmp && mv "
        + pidFile.string() + ".tmp " + pidFile.string() + "; while :; do sleep 1; done");
    ASSERT_TRUE(child);
    pid_t grandchild = readPid(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(child.stop(300ms));
    EXPECT_EQ(child.code(), SIGKILL);
    bool gone = test::waitGone(grandchild, 5s);
    EXPECT_TRUE(gone);
    if (!gone)
        ::kill(grandchild, SIGKILL);
}

TEST(ChildProcessHandle, AChildOfASessionOfItsOwnLeadsItAndItsGroupAndStillEndsWithItsGroup)
{
    struct Case {
        const char* what;
        bool ownGroup;
        bool ownSession;
    } cases[] = {
        { "our group and session", false, false },
        { "a group of its own", true, false },
        { "a session of its own", true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpawnSpec spec;
        spec.exe = "/bin/sh";
        spec.args = { "-c", "exec sleep 30" };
        spec.env = environWithPath("/usr/bin:/bin");
        spec.newProcessGroup = c.ownGroup;
        spec.newSession = c.ownSession;
        spec.endWith = SpawnSpec::EndWith::CallingThread;
        SpawnResult r = spawnChild(spec);
        ASSERT_GT(r.pid, 0) << r.error;
        const pid_t pid = r.pid;
        ChildHandle child(std::move(r));
        EXPECT_EQ(::getpgid(pid), c.ownGroup ? pid : ::getpgid(0));
        EXPECT_EQ(::getsid(pid), c.ownSession ? pid : ::getsid(0));
        child.signalGroup(SIGKILL);
        EXPECT_TRUE(child.waitFor(5s));
        EXPECT_EQ(child.code(), SIGKILL);
    }
}

TEST(ChildProcessHandle, ASignalReachesTheChildAloneWhenItLeadsNoGroup)
{
    // In our own group there is no group named after the child: the pid gets the signal.
    ChildHandle child = startShell("exec sleep 30", false);
    ASSERT_TRUE(child);
    child.signalGroup(SIGKILL);
    EXPECT_TRUE(child.waitFor(5s));
    EXPECT_EQ(child.code(), SIGKILL);
}

TEST(ChildProcessHandle, ReapingTwiceIsSafeAndKeepsTheStatus)
{
    ChildHandle child = startShell("exit 7");
    ASSERT_TRUE(child);
    EXPECT_TRUE(child.tryReap(true));
    EXPECT_EQ(child.code(), 7);
    EXPECT_EQ(child.pidfd(), -1);
    // Nothing of the child is left to wait for or to signal; the answers stay.
    EXPECT_TRUE(child.tryReap(true));
    EXPECT_TRUE(child.tryReap(false));
    EXPECT_TRUE(child.waitFor(0ms));
    EXPECT_TRUE(child.stop(0ms, 0ms));
    child.signalGroup(SIGKILL);
    EXPECT_EQ(child.code(), 7);
    int status = 0;
    EXPECT_EQ(::waitpid(child.pid(), &status, WNOHANG), -1);
}

TEST(ChildProcessHandle, AChildReapedElsewhereHasEndedWithAnUnknownCode)
{
    ChildHandle child = startShell("exit 0");
    ASSERT_TRUE(child);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid(), &status, 0), child.pid());
    EXPECT_TRUE(child.tryReap(false));
    EXPECT_EQ(child.code(), -1);
}

TEST(ChildProcessHandle, AWaitEndsAtItsBoundAndTheHandleEndsWhatStillRuns)
{
    pid_t pid = -1;
    {
        ChildHandle child = startShell("exec sleep 30");
        ASSERT_TRUE(child);
        pid = child.pid();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(child.waitFor(150ms));
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
        EXPECT_FALSE(child.reaped());
        EXPECT_EQ(child.code(), -1);
        // Moved, the child still has one owner that ends it.
        ChildHandle moved = std::move(child);
        EXPECT_FALSE(child);
        EXPECT_EQ(moved.pid(), pid);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
} // namespace mrv
