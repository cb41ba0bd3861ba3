// "sketches" on a work folder of 10,000 sketches, beside a reference: a bare readdir of the
// same top level with one fstatat per name, and the reply serialised as the page gets it.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bridge/reply_text.h"
#include "bridge/sketch_list_command.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using mrv::test::ScopedTempDir;

const fs::path& workOf10000()
{
    static std::unique_ptr<ScopedTempDir> dir;
    static fs::path work;
    if (!dir) {
        dir = std::make_unique<ScopedTempDir>();
        work = dir->path() / "Morvane";
        for (int i = 0; i < 10000; ++i) {
            fs::path s = work / ("Sketch" + std::to_string(i));
            fs::create_directories(s);
            int fd
                = ::open((s / ("Sketch" + std::to_string(i) + ".ino")).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
    return work;
}

void BM_SketchList(benchmark::State& state)
{
    const fs::path& work = workOf10000();
    for (auto _ : state) {
        mrv::CommandResult r = mrv::listSketches(work);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SketchList)->Unit(benchmark::kMillisecond);

void BM_SketchListReplyText(benchmark::State& state)
{
    mrv::CommandResult r = mrv::listSketches(workOf10000());
    for (auto _ : state) {
        std::string text = mrv::replyScript("w1", r);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SketchListReplyText)->Unit(benchmark::kMillisecond);

// The reference: the least a listing of the top level costs, one stat per name.
void BM_ReaddirAndStat(benchmark::State& state)
{
    const fs::path& work = workOf10000();
    for (auto _ : state) {
        DIR* d = ::opendir(work.c_str());
        size_t n = 0;
        while (struct dirent* e = ::readdir(d)) {
            struct stat st;
            n += ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        }
        ::closedir(d);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ReaddirAndStat)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
