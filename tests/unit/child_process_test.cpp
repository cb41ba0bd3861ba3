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

} // namespace
} // namespace mrv
