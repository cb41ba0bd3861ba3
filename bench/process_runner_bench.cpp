// The process runner against the least a piped child can cost, and the output cut.
//
// Reference: posix_spawn with two close-on-exec pipes, both polled to end of file, then
// waitpid. The runner adds its environment copy, /dev/null for stdin, a process group,
// a pidfd and the result dictionary. Printed: medians, and the ratios.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/text.h"
#include "tools/process_runner.h"

extern char** environ;

namespace {

void runTrue(benchmark::State& state)
{
    for (auto _ : state) {
        mrv::RunResult r = mrv::run("/bin/true", {});
        if (r.code != 0)
            state.SkipWithError("run failed");
        benchmark::DoNotOptimize(r);
    }
}

void bareSpawnTrue(benchmark::State& state)
{
    for (auto _ : state) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe2");
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        char exe[] = "/bin/true";
        char* argv[] = { exe, nullptr };
        pid_t pid = -1;
        int rc = posix_spawn(&pid, exe, &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(err[1]);
        std::string bytes;
        pollfd fds[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
        int open = 2;
        char buf[4096];
        while (rc == 0 && open > 0) {
            poll(fds, 2, -1);
            for (auto& f : fds) {
                if (f.fd < 0 || !f.revents)
                    continue;
                ssize_t n = read(f.fd, buf, sizeof buf);
                if (n > 0) {
                    bytes.append(buf, static_cast<size_t>(n));
                } else {
                    f.fd = -1;
                    --open;
                }
            }
        }
        close(out[0]);
        close(err[0]);
        int status = 0;
        if (rc == 0)
            waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(status);
    }
}

// 50 MB of tool-like output: ASCII log lines, Korean, emoji sequences, combining marks,
// and a stray invalid byte now and then.
const std::string& mixedOutput()
{
    static const std::string text = [] {
        const std::string lines[] = {
            "Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.\n",
            "업로드 중… 보드에 쓰는 중입니다 (진행 42%)\n",
            "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd done \xf0\x9f\x87\xb0\xf0\x9f\x87\xb7 "
            "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7\n",
            "cafe\xcc\x81 na\xcc\x88ive \xff raw\n",
        };
        std::string s;
        s.reserve(50u << 20);
        for (size_t i = 0; s.size() < (50u << 20); ++i)
            s += lines[i % 4];
        return s;
    }();
    return text;
}

void cut50MB(benchmark::State& state)
{
    const std::string& bytes = mixedOutput();
    for (auto _ : state) {
        std::string out = mrv::outputText(bytes);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// Reference for the cut: decode all of it, then find where the last characters begin.
void cut50MBWhole(benchmark::State& state)
{
    const std::string& bytes = mixedOutput();
    for (auto _ : state) {
        std::string text = mrv::decodeUtf8Lossy(bytes);
        std::string out = text.substr(mrv::graphemeSuffixStart(text, mrv::kMaxOutputChars));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// A child that writes 20 MB of lines as fast as it can, taken in by the runner with and
// without streaming (pieces gathered to one per kOutputInterval, decoded as they come).
void output20MB(benchmark::State& state)
{
    const bool streamed = state.range(0) != 0;
    const std::vector<std::string> args = { "-c", "yes 'Compiling library \"Servo\" 빌드 중' | head -c 20000000" };
    int64_t pieces = 0;
    for (auto _ : state) {
        mrv::RunControl control;
        if (streamed)
            control.onOutput = [&](const mrv::OutputPiece& piece) {
                benchmark::DoNotOptimize(piece.out.size() + piece.err.size());
                ++pieces;
            };
        mrv::RunResult r = mrv::run("/bin/sh", args, 60, std::nullopt, control);
        if (r.code != 0)
            state.SkipWithError("run failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 20000000);
    state.counters["pieces"] = benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kAvgIterations);
}

BENCHMARK(bareSpawnTrue)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(runTrue)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(cut50MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(cut50MBWhole)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(output20MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Keeps the medians so the summary can print ratios.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs) {
            if (r.aggregate_name == "median") {
                std::string name = r.run_name.function_name;
                if (!r.run_name.args.empty())
                    name += "/" + r.run_name.args;
                medianMs[name] = r.GetAdjustedRealTime();
                auto it = r.counters.find("bytes_per_second");
                if (it != r.counters.end())
                    mbPerSec[name] = it->second.value / 1e6;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medianMs;
    std::map<std::string, double> mbPerSec;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& ms = reporter.medianMs;
    if (ms.count("runTrue") && ms.count("bareSpawnTrue")) {
        std::printf("\nrun(/bin/true): %.3f ms   piped posix_spawn + poll + waitpid: %.3f ms   ratio %.2fx\n",
            ms["runTrue"], ms["bareSpawnTrue"], ms["runTrue"] / ms["bareSpawnTrue"]);
    }
    auto& mb = reporter.mbPerSec;
    if (mb.count("cut50MB") && mb.count("cut50MBWhole")) {
        std::printf("cut 50 MB to the last %zu characters: %.0f MB/s   decode and segment it all: %.0f MB/s   "
                    "ratio %.1fx\n",
            mrv::kMaxOutputChars, mb["cut50MB"], mb["cut50MBWhole"], mb["cut50MB"] / mb["cut50MBWhole"]);
    }
    if (mb.count("output20MB/0") && mb.count("output20MB/1")) {
        std::printf("20 MB of child output: %.0f MB/s kept   %.0f MB/s kept and streamed\n", mb["output20MB/0"],
            mb["output20MB/1"]);
    }
    benchmark::Shutdown();
    return 0;
}
