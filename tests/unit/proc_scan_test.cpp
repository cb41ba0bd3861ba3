#include "doctor/proc_scan.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;

TEST(ProcScan, ProcessesByPidWithTheirNamesAndCommandLines)
{
    ScopedTempDir dir;
    const fs::path proc = dir.path();
    for (auto [pid, comm] : { std::pair { "640", "ModemManager\n" }, { "12", "brltty\n" }, { "7", "" } }) {
        fs::create_directories(proc / pid);
        test::writeFile(proc / pid / "comm", comm);
    }
    fs::create_directories(proc / "self");
    fs::create_directories(proc / "12x");
    test::writeFile(proc / "640" / "cmdline", std::string("/usr/sbin/ModemManager\0--filter-policy=strict\0", 46));

    auto procs = listProcesses(proc);
    ASSERT_EQ(procs.size(), 3u);
    EXPECT_EQ(procs[0].pid, 7);
    EXPECT_EQ(procs[0].name, "");
    EXPECT_EQ(procs[1].pid, 12);
    EXPECT_EQ(procs[1].name, "brltty");
    EXPECT_EQ(procs[2].dir, proc / "640");
    const ProcessEntry* mm = findProcess(procs, "ModemManager");
    ASSERT_NE(mm, nullptr);
    EXPECT_EQ(mm->pid, 640);
    EXPECT_EQ(findProcess(procs, "Modem"), nullptr);
    EXPECT_EQ(commandLine(mm->dir), (std::vector<std::string> { "/usr/sbin/ModemManager", "--filter-policy=strict" }));
    EXPECT_TRUE(commandLine(proc / "7").empty());
}

TEST(ProcScan, OpenDescriptorsOfAProcess)
{
    // This process, through the real table: a file it holds open is among its targets.
    ScopedTempDir dir;
    test::writeFile(dir.path() / "held", "x");
    FILE* held = std::fopen((dir.path() / "held").c_str(), "r");
    ASSERT_NE(held, nullptr);
    const fs::path self = "/proc/" + std::to_string(::getpid());
    bool found = false;
    int seen = 0;
    EXPECT_TRUE(forEachDescriptor(self, [&](std::string_view target) {
        ++seen;
        found = target == (dir.path() / "held").string();
        return !found;
    }));
    std::fclose(held);
    EXPECT_TRUE(found);
    EXPECT_GT(seen, 0);
    // A process whose descriptors cannot be listed because it is gone is no hidden one.
    EXPECT_TRUE(forEachDescriptor(dir.path() / "999999", [](std::string_view) { return true; }));
}

} // namespace
} // namespace mrv
