// Monitor ingest and read costs.
//
// Ingest: output appended chunk by chunk with decoding, character counting and trimming,
// beside a reference that only segments the same text into characters with utf8proc
// (no fast path). ChildIngest: a real child (this program, started in monitor mode) writes
// as fast as it can through the monitor while this thread keeps reading. Read: the cost of
// an incremental read against the size of the new text, on a full buffer.
//
// The table at the end prints Morvane's figure beside the reference and the ratio.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <utf8proc.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/monitor.h"

namespace {

using mrv::Monitor;

std::string_view unitOf(std::string_view kind)
{
    if (kind == "korean")
        return "온도 21.5도, 습도 40퍼센트 — 정상 작동 중입니다\r\n";
    if (kind == "emoji")
        return "👍🏽👨‍👩‍👧🇰🇷😀❤️‍🔥🧑🏻‍💻✨🎉\r\n";
    return "temp=21.5 humidity=40% status=running ok\r\n";
}

std::string sample(std::string_view kind, size_t bytes)
{
    std::string unit(unitOf(kind));
    std::string s;
    while (s.size() + unit.size() <= bytes)
        s += unit;
    return s;
}

constexpr size_t kChunk = 64 * 1024; // what one read of the output pipe takes at most

void Ingest(benchmark::State& state, const char* kind)
{
    std::string chunk = sample(kind, kChunk);
    Monitor mon;
    for (auto _ : state)
        mon.ingest(chunk);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}

// Reference: plain segmentation of the same text with utf8proc, code point by code point.
void Reference(benchmark::State& state, const char* kind)
{
    std::string chunk = sample(kind, kChunk);
    for (auto _ : state) {
        size_t clusters = 0;
        utf8proc_int32_t prev = -1, state32 = 0;
        auto* p = reinterpret_cast<const utf8proc_uint8_t*>(chunk.data());
        utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(chunk.size());
        while (left > 0) {
            utf8proc_int32_t cp;
            utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
            if (n <= 0)
                break;
            if (prev < 0 || utf8proc_grapheme_break_stateful(prev, cp, &state32))
                ++clusters;
            prev = cp;
            p += n;
            left -= n;
        }
        benchmark::DoNotOptimize(clusters);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}

std::string selfPath()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A child writes as fast as it can; this thread reads everything new, all the time.
void ChildIngest(benchmark::State& state, const char* kind)
{
    int64_t total = 0;
    for (auto _ : state) {
        Monitor mon;
        if (mon.start(selfPath(), kind, 9600)) {
            state.SkipWithError("could not start the writer");
            return;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (mon.read(false).empty() && std::chrono::steady_clock::now() < deadline) { }
        auto t0 = std::chrono::steady_clock::now();
        auto t1 = t0;
        int64_t bytes = 0;
        while ((t1 = std::chrono::steady_clock::now()) - t0 < std::chrono::seconds(3))
            bytes += static_cast<int64_t>(mon.read(false).size());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        total += bytes;
        mon.stop();
    }
    state.SetBytesProcessed(total);
}

// An incremental read on a full buffer costs in proportion to the new text only.
void ReadNew(benchmark::State& state)
{
    const size_t fresh = static_cast<size_t>(state.range(0));
    Monitor mon;
    std::string fill = sample("ascii", kChunk);
    while (mon.length() < 299000)
        mon.ingest(fill);
    std::string piece = sample("ascii", fresh);
    if (piece.empty())
        piece.assign(fresh, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        mon.ingest(piece);
        state.ResumeTiming();
        benchmark::DoNotOptimize(mon.read(false));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * piece.size()));
    state.counters["buffer_chars"] = static_cast<double>(mon.length());
}

void ReadAll(benchmark::State& state)
{
    Monitor mon;
    std::string fill = sample("ascii", kChunk);
    while (mon.length() < 299000)
        mon.ingest(fill);
    for (auto _ : state)
        benchmark::DoNotOptimize(mon.read(true));
    state.counters["buffer_chars"] = static_cast<double>(mon.length());
}

BENCHMARK_CAPTURE(Ingest, ascii, "ascii");
BENCHMARK_CAPTURE(Ingest, korean, "korean");
BENCHMARK_CAPTURE(Ingest, emoji, "emoji");
BENCHMARK_CAPTURE(Reference, ascii, "ascii");
BENCHMARK_CAPTURE(Reference, korean, "korean");
BENCHMARK_CAPTURE(Reference, emoji, "emoji");
BENCHMARK_CAPTURE(ChildIngest, ascii, "ascii")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ChildIngest, korean, "korean")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ChildIngest, emoji, "emoji")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadNew)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(ReadAll);

// Keeps the throughput of every run for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                mbps[r.benchmark_name()] = it->second.value / 1e6;
            cpuNs[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
    }
    std::map<std::string, double> mbps;
    std::map<std::string, double> cpuNs;

    /// The median over repetitions when there were any, else the one run.
    double rate(const std::string& prefix) const
    {
        double plain = 0;
        for (const auto& [name, v] : mbps) {
            if (!name.starts_with(prefix))
                continue;
            if (name.ends_with("_median"))
                return v;
            if (name.find('_', prefix.size()) == std::string::npos || name.find("/manual_time") != std::string::npos)
                plain = v;
        }
        return plain;
    }
};

// The writer side of ChildIngest: started as the tool would be, with the text kind in
// the port position; writes until its output is closed.
int writeForever(const char* kind)
{
    std::string data = sample(kind, 1 << 20);
    const char* p = data.data();
    for (;;) {
        ssize_t n = ::write(1, p, data.size());
        if (n <= 0)
            return 0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::string_view(argv[1]) == "monitor")
        return writeForever(argv[3]);
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-8s %18s %18s %8s %20s %8s\n", "text", "Morvane ingest", "utf8proc reference", "ratio",
        "through a child", "target");
    const char* targets[] = { "300", "150", "150" };
    int i = 0;
    for (const char* kind : { "ascii", "korean", "emoji" }) {
        double ours = reporter.rate("Ingest/" + std::string(kind));
        double ref = reporter.rate("Reference/" + std::string(kind));
        double child = reporter.rate("ChildIngest/" + std::string(kind));
        std::printf("%-8s %13.0f MB/s %13.0f MB/s %7.2fx %15.0f MB/s %5s MB/s\n", kind, ours, ref,
            ref > 0 ? ours / ref : 0.0, child, targets[i++]);
    }
    std::printf("\nincremental read on a %s-character buffer:\n", "300,000");
    for (const auto& [name, ns] : reporter.cpuNs)
        if (name.starts_with("Read") && (name.find('_') == std::string::npos || name.ends_with("_median")))
            std::printf("  %-14s %10.1f us\n", name.c_str(), ns / 1000.0);
    return 0;
}
