#include "tools/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

using namespace std::chrono_literals;
using test::ScopedTempDir;

const std::string kSh = "/bin/sh";
const std::string R(kReplacement);

RunResult sh(const std::string& script, double timeout = 30, const std::vector<std::string>& extra = {},
    const std::optional<std::filesystem::path>& cwd = std::nullopt, const RunCancel* cancel = nullptr)
{
    std::vector<std::string> args = { "-c", script, "sh" };
    args.insert(args.end(), extra.begin(), extra.end());
    return run(kSh, args, timeout, cwd, cancel);
}

void expectStarted(const RunResult& r)
{
    EXPECT_TRUE(r.launched) << r.err;
    EXPECT_GE(r.ms, 0);
}

// Waits (bounded) until `p` exists.
bool waitForFile(const std::filesystem::path& p, std::chrono::milliseconds limit = 10s)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(p)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// True when the process is gone or only a zombie is left of it.
bool processGone(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool waitGone(pid_t pid, std::chrono::milliseconds limit = 10s)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!processGone(pid)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(RunnerLaunch, FailuresGiveMinusOneAndTheSystemsReason)
{
    ScopedTempDir dir;
    auto plain = dir.path() / "plain";
    test::writeFile(plain, "#!/bin/sh\nexit 0\n");
    ::chmod(plain.c_str(), 0644);
    struct Case {
        std::string exe;
        std::optional<std::filesystem::path> cwd;
        const char* what;
    } cases[] = {
        { (dir.path() / "missing").string(), std::nullopt, "missing file" },
        { plain.string(), std::nullopt, "not executable" },
        { dir.path().string(), std::nullopt, "a folder" },
        { "/bin/true", dir.path() / "no-such-folder", "bad working folder" },
        { "", std::nullopt, "empty path" },
    };
    for (const auto& c : cases) {
        RunResult r = run(c.exe, {}, 5, c.cwd);
        EXPECT_FALSE(r.launched) << c.what;
        EXPECT_EQ(r.code, -1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        std::string err = r.err;
        EXPECT_TRUE(err.starts_with("실행 못 함: ")) << c.what << ": " << err;
        EXPECT_GT(err.size(), std::string("실행 못 함: ").size()) << c.what << ": the reason is missing";
    }
}

TEST(RunnerExit, CodeIsTheExitStatusOrTheEndingSignal)
{
    struct Case {
        const char* script;
        int code;
    } cases[] = {
        { "exit 0", 0 }, { "exit 3", 3 }, { "exit 255", 255 }, { "kill -KILL $$", 9 }, { "kill -TERM $$", 15 },
        { "kill -SEGV $$", 11 }, { "trap 'exit 7' TERM; kill -TERM $$; sleep 5", 7 }, // handles the signal itself
    };
    for (const auto& c : cases) {
        RunResult r = sh(c.script);
        expectStarted(r);
        EXPECT_EQ(r.code, c.code) << c.script;
        EXPECT_EQ(r.timedOut, false) << c.script;
    }
}

TEST(RunnerExit, OutputArgumentsFolderAndStandardInput)
{
    ScopedTempDir dir;
    // Arguments reach the program unchanged, never through a shell.
    RunResult r = run("/usr/bin/printf", { "[%s]", "a b", "$(id)", "", "*", "'", "한;x", "\\n" });
    expectStarted(r);
    EXPECT_EQ(r.out, "[a b][$(id)][][*]['][한;x][\\n]");
    EXPECT_EQ(r.err, "");

    r = sh("pwd; echo oops >&2; exit 4", 30, {}, dir.path());
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_EQ(r.code, 4);

    // Standard input is the null device, so a tool that reads it sees end of file at once.
    r = sh("readlink /proc/self/fd/0; cat; echo end");
    EXPECT_EQ(r.out, "/dev/null\nend\n");
}

TEST(RunnerExit, ChildSeesTheFixedPathAndEverythingElseUnchanged)
{
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    ::setenv("PATH", "/nowhere:/bin", 1);
    ::setenv("MRV_RUNNER_PROBE", "a b=c 한", 1);
    RunResult r = run("/usr/bin/env", {});
    ::setenv("PATH", oldPath.c_str(), 1);
    ::unsetenv("MRV_RUNNER_PROBE");

    expectStarted(r);
    std::string out = r.out;
    std::vector<std::string> pathLines;
    size_t pos = 0;
    bool probeSeen = false;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        if (line.starts_with("PATH="))
            pathLines.push_back(line);
        if (line == "MRV_RUNNER_PROBE=a b=c 한")
            probeSeen = true;
        pos = end == std::string::npos ? out.size() : end + 1;
    }
    EXPECT_EQ(pathLines, std::vector<std::string> { "PATH=" + std::string(kChildPath) });
    EXPECT_TRUE(probeSeen) << out;
}

TEST(RunnerTimeout, SleeperGetsOneTerminationRequest)
{
    RunResult r = sh("exec sleep 30", 0.3);
    expectStarted(r);
    EXPECT_EQ(r.code, 15);
    EXPECT_EQ(r.timedOut, true);
    EXPECT_GE(r.ms, 300);
    EXPECT_LT(r.ms, 20000) << "waited for the sleep";

    // A limit of zero or less stops the child right after its launch.
    for (double limit : { 0.0, -5.0 }) {
        r = sh("exec sleep 30", limit);
        EXPECT_EQ(r.code, 15) << limit;
        EXPECT_EQ(r.timedOut, true) << limit;
    }
}

TEST(RunnerTimeout, TheWholeGroupIsStoppedAndOutputSoFarKept)
{
    ScopedTempDir dir;
    RunResult r = sh("echo before; sleep 30 & echo $! > gc.pid; wait", 0.3, {}, dir.path());
    expectStarted(r);
    EXPECT_EQ(r.code, 15);
    EXPECT_EQ(r.timedOut, true);
    EXPECT_EQ(r.out, "before\n");
    pid_t grandchild = std::stoi(test::readFile(dir.path() / "gc.pid"));
    EXPECT_TRUE(waitGone(grandchild)) << "the grandchild survived the time-out";
}

TEST(RunnerTimeout, ChildIgnoringTerminationIsKilledAfterTheGrace)
{
    RunResult r = sh("trap '' TERM; echo ready; sleep 30; echo never", 0.2);
    expectStarted(r);
    EXPECT_EQ(r.code, 9);
    EXPECT_EQ(r.timedOut, true);
    EXPECT_EQ(r.out, "ready\n");
    EXPECT_GE(r.ms, 200 + kKillGrace.count());
    EXPECT_LT(r.ms, 20000) << "waited for the sleep";
}

TEST(RunnerExit, GrandchildHoldingTheOutputCannotBlockTheResult)
{
    ScopedTempDir dir;
    // The background sleep inherits stdout and keeps it open for 30 s after sh ends.
    RunResult r = sh("echo $$ > group; sleep 30 & echo done", 30, {}, dir.path());
    pid_t group = std::stoi(test::readFile(dir.path() / "group"));
    ::kill(-group, SIGKILL);
    expectStarted(r);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.timedOut, false);
    EXPECT_LT(r.ms, 20000) << "waited for the grandchild";
}

TEST(RunnerOutput, IllFormedBytesBecomeReplacementCharacters)
{
    RunResult r = sh("printf 'a\\377b\\300\\257' ; printf '\\342\\202x\\355\\240\\200' >&2");
    expectStarted(r);
    EXPECT_EQ(r.out, "a" + R + "b" + R + R);
    EXPECT_EQ(r.err, R + "x" + R + R + R);
}

TEST(RunnerOutput, KeepsTheLastCharactersWholeAtTheCut)
{
    // Each unit is one user-perceived character, and neighbours never join, so the
    // expected text is the last units. Flags come in runs: pairing depends on everything
    // before, so a cut that counts from the wrong place splits them differently.
    const std::string units[] = {
        "a",
        "e\xcc\x81\xcc\x82", // e + two combining marks
        "\xf0\x9f\x87\xb0\xf0\x9f\x87\xb7", // flag KR
        "\xf0\x9f\x87\xb0\xf0\x9f\x87\xb7",
        "\xf0\x9f\x87\xb0\xf0\x9f\x87\xb7",
        "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", // family ZWJ sequence
        "한",
        "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", // conjoining jamo syllable
        "\r\n",
        "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", // thumbs up + skin tone
        " ",
    };
    constexpr size_t kUnits = std::size(units);
    ScopedTempDir dir;
    struct Case {
        size_t count;
        size_t offset; // which unit comes first
    } cases[] = { { 300000, 0 }, { 300000, 3 }, { 300000, 4 }, { 200001, 9 }, { 200000, 1 }, { 5, 2 } };
    for (const auto& c : cases) {
        std::string all;
        std::string want;
        for (size_t i = 0; i < c.count; ++i) {
            const std::string& u = units[(i + c.offset) % kUnits];
            all += u;
            if (i + kMaxOutputChars >= c.count)
                want += u;
        }
        auto file = dir.path() / "big";
        test::writeFile(file, all);
        RunResult r = run("/bin/cat", { file.string() });
        expectStarted(r);
        const std::string& out = r.out;
        EXPECT_EQ(out.size(), want.size()) << c.count << "/" << c.offset;
        EXPECT_TRUE(out == want) << c.count << "/" << c.offset;
        EXPECT_EQ(countGraphemes(out), std::min(c.count, kMaxOutputChars));
    }
}

TEST(RunnerConcurrency, ManyRunsAtOnceKeepTheirOwnOutput)
{
    constexpr int kRuns = 24;
    std::vector<RunResult> results(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&results, i] {
            std::string tag(1, static_cast<char>('A' + i));
            results[i] = sh(
                "head -c 150000 /dev/zero | tr '\\0' \"$1\"; echo \"$1\" >&2; exit $2", 60, { tag, std::to_string(i) });
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kRuns; ++i) {
        char tag = static_cast<char>('A' + i);
        expectStarted(results[i]);
        EXPECT_EQ(results[i].code, i);
        EXPECT_TRUE(results[i].out == std::string(150000, tag)) << "run " << i;
        EXPECT_EQ(results[i].err, std::string(1, tag) + "\n");
    }
}

TEST(RunnerConcurrency, ChildrenInheritNoOtherRunsPipes)
{
    // Counts the pipes a child holds beyond its own standard output and error.
    const std::string countPipes = "n=0; for f in /proc/$$/fd/*; do case ${f##*/} in 0|1|2) continue;; esac; "
                                   "case $(readlink $f) in pipe:*) n=$((n+1));; esac; done; echo $n";
    RunResult baseline = sh(countPipes);
    ASSERT_EQ(baseline.code, 0);

    ScopedTempDir dir;
    std::thread holder([&] { sh("touch started; exec sleep 2", 30, {}, dir.path()); });
    ASSERT_TRUE(waitForFile(dir.path() / "started"));
    // The other run is in progress and holds its pipes; none of them may reach this child.
    RunResult during = sh(countPipes);
    holder.join();
    EXPECT_EQ(during.out, baseline.out);
}

TEST(RunnerCancel, CancellingStopsRunsAndRefusesNewOnes)
{
    RunCancel cancel;
    EXPECT_FALSE(cancel.sleepFor(1ms));
    ScopedTempDir dir;
    RunResult first;
    std::thread t([&] { first = sh("touch started; exec sleep 30", 600, {}, dir.path(), &cancel); });
    ASSERT_TRUE(waitForFile(dir.path() / "started"));
    cancel.cancel();
    t.join();
    expectStarted(first);
    EXPECT_EQ(first.code, 15);
    EXPECT_EQ(first.timedOut, false);

    RunResult later = sh("touch later", 600, {}, dir.path(), &cancel);
    EXPECT_FALSE(later.launched);
    EXPECT_EQ(later.code, -1);
    EXPECT_TRUE(later.err.starts_with("실행 못 함: "));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "later"));
    EXPECT_TRUE(cancel.sleepFor(30s)); // returns at once
}

TEST(RunnerCancel, SleepEndsWhenCancelledFromAnotherThread)
{
    RunCancel cancel;
    std::atomic<bool> woke { false };
    std::thread sleeper([&] { woke = cancel.sleepFor(60s); });
    std::this_thread::sleep_for(20ms);
    cancel.cancel();
    sleeper.join();
    EXPECT_TRUE(woke);
}

} // namespace
} // namespace mrv

namespace mrv {
namespace {

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
int64_t statusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":"))
            return std::stoll(line.substr(field.size() + 1));
    }
    return -1;
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int64_t kPeakLimitKb = 200 * 1024;
#else
constexpr int64_t kPeakLimitKb = 64 * 1024;
#endif

TEST(RunnerFlood, AToolPrintingHundredsOfMegabytesKeepsMemoryBoundedAndEveryPieceSmall)
{
    constexpr int64_t kBytes = 300 * 1000 * 1000;
    struct Case {
        const char* what;
        std::string script; // prints kBytes to stdout and a last line to stderr
        char last;
    } cases[] = {
        { "one line without end", "head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\0' x; echo end >&2", 'x' },
        // 16-byte lines, so the last one ends whole.
        { "short lines", "yes 'Compiling line!' | head -c " + std::to_string(kBytes) + "; echo end >&2", '\n' },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t before = statusKb("VmRSS");
        uint64_t text = 0;
        uint64_t leftOut = 0;
        size_t biggest = 0;
        int pieces = 0;
        RunControl control;
        control.onOutput = [&](const OutputPiece& piece) {
            biggest = std::max({ biggest, piece.out.size(), piece.err.size() });
            text += piece.out.size();
            leftOut += piece.leftOut;
            ++pieces;
        };
        RunResult r = run(kSh, { "-c", c.script }, 120, std::nullopt, control);
        expectStarted(r);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(countGraphemes(r.out), kMaxOutputChars) << "the reply is still the last characters";
        EXPECT_EQ(r.out.back(), c.last);
        EXPECT_EQ(r.err, "end\n");
        EXPECT_LE(biggest, kOutputPieceBytes);
        // Nothing vanishes unmarked: what the pieces carry and what they say they left out
        // is all the tool printed (the stderr line counted among the left-out bytes or not).
        EXPECT_GE(text + leftOut, static_cast<uint64_t>(kBytes));
        EXPECT_LE(text + leftOut, static_cast<uint64_t>(kBytes) + 4);
        EXPECT_GT(leftOut, 0u) << "a flood that fast cannot all be shown";
        // The high-water mark of the whole test process: tens of megabytes for the bounded
        // buffers (more with a sanitizer's bookkeeping), against hundreds if a stream were
        // kept whole.
        const int64_t peak = statusKb("VmHWM");
        ASSERT_GT(before, 0);
        EXPECT_LT(peak - before, kPeakLimitKb) << "kB over the start; pieces: " << pieces;
    }
}

TEST(RunnerOutput, WholeOutputIsKeptUpToItsBoundAndThenTheRunEnds)
{
    // More than kMaxOutputChars characters, kept whole when asked.
    const std::string script = "i=0; while [ $i -lt 30000 ]; do echo \"line $i ........\"; i=$((i+1)); done";
    RunResult cut = run(kSh, { "-c", script }, 60, std::nullopt, RunControl {});
    RunResult whole = run(kSh, { "-c", script }, 60, std::nullopt, RunControl { .wholeOut = true });
    expectStarted(whole);
    EXPECT_EQ(whole.code, 0);
    EXPECT_FALSE(whole.tooLarge);
    EXPECT_TRUE(whole.out.starts_with("line 0 ........\nline 1 ")) << whole.out.substr(0, 40);
    EXPECT_TRUE(whole.out.ends_with("line 29999 ........\n"));
    EXPECT_EQ(countGraphemes(cut.out), kMaxOutputChars);
    EXPECT_TRUE(whole.out.ends_with(cut.out));
    // Output asked for whole that is not UTF-8 is decoded as any output is.
    RunResult bad = run(kSh, { "-c", "printf 'ok\\377\\303'" }, 60, std::nullopt, RunControl { .wholeOut = true });
    EXPECT_EQ(bad.out, "ok\uFFFD\uFFFD");

    // Past the bound: the tool is stopped at once, not left to print its gigabytes.
    RunResult big = run(kSh, { "-c", "exec cat /dev/zero" }, 120, std::nullopt, RunControl { .wholeOut = true });
    expectStarted(big);
    EXPECT_TRUE(big.tooLarge);
    EXPECT_EQ(big.out, "");
    EXPECT_EQ(big.code, SIGTERM);
    EXPECT_FALSE(big.timedOut);
}

} // namespace
} // namespace mrv
