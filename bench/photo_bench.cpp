// Photo reduction: a 4032 × 3024 camera JPEG down to at most 1600 px at quality 80,
// against `vips thumbnail` on the same file in the same run (when vips is installed).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <glib.h>

#include "camera/photo.h"

namespace {

std::string g_jpeg;
std::filesystem::path g_dir;
std::string g_vips;

/// A photo-like test image: smooth gradients, hard edges and sensor noise, so the JPEG
/// carries about as much entropy as a real one.
std::string makeCameraJpeg(int w, int h)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            bool board = ((x / 97) + (y / 61)) % 5 == 0;
            int r = 40 + 180 * x / w, g = 30 + 160 * y / h, b = board ? 210 : 90 + 60 * (x + y) / (w + h);
            p[0] = static_cast<uint8_t>(std::clamp(r + noise(rng), 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(g + noise(rng), 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(b + noise(rng), 0, 255));
        }
    }
    return mrv::encodeJpeg(rgb.data(), w, h, size_t(w) * 3, 92).value_or("");
}

void BM_MorvaneReduce(benchmark::State& state)
{
    for (auto _ : state) {
        mrv::PhotoResult r = mrv::reduceJpeg(g_jpeg);
        if (!r.jpeg) {
            state.SkipWithError("reduction failed");
            return;
        }
        benchmark::DoNotOptimize(r.jpeg->data());
    }
}

void BM_VipsThumbnail(benchmark::State& state)
{
    if (g_vips.empty()) {
        state.SkipWithError("vips is not installed (Debian: libvips-tools); no comparison");
        return;
    }
    std::string in = (g_dir / "camera.jpg").string();
    std::string out = (g_dir / "thumb.jpg").string() + "[Q=80]";
    for (auto _ : state) {
        const char* argv[] = { g_vips.c_str(), "thumbnail", in.c_str(), out.c_str(), "1600", nullptr };
        gint status = 0;
        if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                nullptr, &status, nullptr)
            || status != 0) {
            state.SkipWithError("vips thumbnail failed");
            return;
        }
    }
}

BENCHMARK(BM_MorvaneReduce)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(BM_VipsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);

/// Prints as usual and keeps the medians for the closing comparison.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    char* dir = g_dir_make_tmp("mrv-photo-bench-XXXXXX", nullptr);
    g_dir = dir;
    g_free(dir);
    g_jpeg = makeCameraJpeg(4032, 3024);
    std::ofstream(g_dir / "camera.jpg", std::ios::binary).write(g_jpeg.data(), std::streamsize(g_jpeg.size()));
    if (char* vips = g_find_program_in_path("vips")) {
        g_vips = vips;
        g_free(vips);
    }
    std::printf("input: 4032x3024 JPEG, %zu bytes\n", g_jpeg.size());

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto ours = reporter.medians.find("BM_MorvaneReduce");
    auto vips = reporter.medians.find("BM_VipsThumbnail");
    if (ours != reporter.medians.end())
        std::printf("Morvane reduce (in process): %.1f ms median\n", ours->second);
    if (ours != reporter.medians.end() && vips != reporter.medians.end()) {
        std::printf("vips thumbnail (whole command): %.1f ms median\n", vips->second);
        std::printf("ratio Morvane / vips: %.2f\n", ours->second / vips->second);
    } else {
        std::printf("vips thumbnail: not measured (vips not installed)\n");
    }
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}
